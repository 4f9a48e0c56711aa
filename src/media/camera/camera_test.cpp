/*
 * Drives the camera client against an in-memory device and checks what the client returns, which
 * requests reach the device, and which mappings and descriptors are left afterwards. A test shares
 * one FakeDevice with its client, so it can change settings, plant failures and queue frames after
 * opening, then read the request log and the counters. The device tests follow the client's order
 * of open, SetFormat, Start, CaptureFrame and Stop or Close, clearing the log or planting a
 * failure between steps so that earlier requests do not disturb the check. The conversion tests
 * need no device: they build a Frame by hand and compare the picture or the error text.
 */
#include "media/camera/camera.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/testing.h"
#include "media/camera/internal/device.h"
#include "media/camera/internal/fake_device.h"

namespace zelko::camera {
namespace {

using base::testing::HasError;
using base::testing::HasErrorText;
using base::testing::IsOk;
using internal::FakeDevice;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The code holds its characters lowest byte first: 0x4e 'N', 0x56 'V', 0x31 '1', 0x32 '2'. ToRGBA
// has no conversion for it, which makes it the format for the unsupported cases.
constexpr uint32_t kNV12 = 0x3231564e;

std::shared_ptr<FakeDevice> newFake() {
    return std::make_shared<FakeDevice>();
}

// Opens at the device's own path, so a failure here comes from the other settings. A function that
// returns a value cannot use ASSERT, so a failed open is recorded by EXPECT and handed back as
// null; callers must check for null before using the client.
std::unique_ptr<Client> mustOpen(const std::shared_ptr<FakeDevice>& dev) {
    auto c = internal::open(dev, dev->path);
    EXPECT_THAT(c, IsOk());
    return c.ok() ? std::move(c).release_value() : nullptr;
}

// Runs each setup through open and compares either the identity read from the device or the whole
// error text. The capture bit is 0x00000001, and the cases place it in either capability word or
// in neither.
TEST(CameraOpen, Table) {
    struct testCase {
        std::string name;
        std::function<void(FakeDevice&)> setup;
        std::string path;
        std::string err;  // "" when it opens
        // Zero when Open itself failed, since there was no descriptor to close; one when a later
        // step failed and open had to give the descriptor back.
        int closes;       // closes the failure made
    };
    const std::vector<testCase> cases = {
        {"opens", [](FakeDevice&) {}, "/dev/video0", "", 0},
        {"capture bit only in device caps",
         [](FakeDevice& d) {
             // Bit 0 is clear here and set in deviceCaps below, so the open succeeds only if the
             // device's own word is consulted.
             d.caps = 0x80000000;
             d.deviceCaps = 0x00000001;
         },
         "/dev/video0", "", 0},
        {"missing node", [](FakeDevice&) {}, "/dev/video9",
         "camera: open /dev/video9: no such file or directory", 0},
        {"no permission", [](FakeDevice& d) { d.openError = EACCES; }, "/dev/video0",
         "camera: open /dev/video0: permission denied", 0},
        {"capability query fails", [](FakeDevice& d) { d.failures[internal::kQueryCap] = ENOTTY; },
         "/dev/video0", "camera: QUERYCAP: inappropriate ioctl for device", 1},
        {"multi-planar capture only",
         [](FakeDevice& d) {
             // Bit 0 is clear in both words, so the node is refused although the query itself
             // worked. The message prints deviceCaps without padding, hence 0x4201000.
             d.caps = 0x84201000;
             d.deviceCaps = 0x04201000;
         },
         "/dev/video0",
         "camera: /dev/video0 (vivid / Fake Camera) is not a video capture device "
         "(capabilities=0x84201000 device_caps=0x4201000)",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dev = newFake();
        c.setup(*dev);
        auto got = internal::open(dev, c.path);
        // An empty error text marks a case that must open. ASSERT is needed because the lines
        // after it dereference the result.
        if (c.err.empty()) {
            ASSERT_THAT(got, IsOk());
            EXPECT_EQ((*got)->info().driver, "vivid");
            EXPECT_EQ((*got)->info().card, "Fake Camera");
            EXPECT_EQ((*got)->info().caps, dev->caps);
            EXPECT_EQ((*got)->info().deviceCaps, dev->deviceCaps);
        } else {
            EXPECT_THAT(got, HasErrorText(c.err));
            EXPECT_EQ(dev->closes, c.closes);
        }
    }
}

TEST(CameraOpen, NamesStopAtTheirFieldsAndFirstNul) {
    auto dev = newFake();
    // The explicit length keeps the NUL and the text behind it: 3 + 1 + 4 = 8 bytes. Built from
    // the literal alone, the string would already end at "uvc" and the test would prove nothing.
    dev->driver = std::string("uvc\0junk", 8);
    dev->card = std::string(40, 'c');  // the fake cuts it at the 32 bytes of the field
    auto c = mustOpen(dev);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->info().driver, "uvc");
    // A name that fills its field has no NUL inside it, so the length of the field must end it.
    EXPECT_EQ(c->info().card, std::string(32, 'c'));
}

// SetPreferredFormat walks a preference list, and an empty list stands for MJPG, JPEG, YUYV. The
// fake answers a format it does not offer with the first one it does. A try ends the walk when the
// format comes back as asked; if none does, the first grant is requested again. With only NV12
// offered and a width limit of 320, both tries come back as NV12 320x360, so that is the final
// request.
TEST(CameraFormat, NegotiationTable) {
    struct testCase {
        std::string name;
        std::vector<uint32_t> offered;
        std::vector<uint32_t> asked;
        uint32_t maxWidth;
        Format want;
        // The order matters as much as the result: it shows that the walk stops at the first match
        // and that the last request is the one the device is left with.
        std::vector<std::string> setFormats;  // the S_FMT requests, in order
    };
    const std::vector<testCase> cases = {
        {"default list on a YUYV device: the third try is taken at once",
         {kYUYV},
         {},
         1920,
         {640, 360, kYUYV},
         {"S_FMT MJPG 640x360", "S_FMT JPEG 640x360", "S_FMT YUYV 640x360"}},
        {"MJPG alone on a YUYV device: the grant is asked for again",
         {kYUYV},
         {kMJPG},
         1920,
         {640, 360, kYUYV},
         {"S_FMT MJPG 640x360", "S_FMT YUYV 640x360"}},
        {"first preference offered",
         {kYUYV, kMJPG},
         {},
         1920,
         {640, 360, kMJPG},
         {"S_FMT MJPG 640x360"}},
        {"the first grant wins over later ones, at the size granted",
         {kNV12},
         {kMJPG, kJPEG},
         320,
         {320, 360, kNV12},
         {"S_FMT MJPG 640x360", "S_FMT JPEG 640x360", "S_FMT NV12 320x360"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dev = newFake();
        dev->offered = c.offered;
        dev->maxWidth = c.maxWidth;
        auto client = mustOpen(dev);
        ASSERT_NE(client, nullptr);
        // Drops the capability query that open made.
        dev->requests.clear();
        ASSERT_OK_AND_ASSIGN(Format got, client->SetPreferredFormat(640, 360, c.asked));
        EXPECT_EQ(got, c.want);
        // The client must remember the format granted, not the one asked for, because the two can
        // differ in size and in pixel format.
        EXPECT_EQ(client->format(), c.want);
        std::vector<std::string> setFormats;
        // Keeps the lines that begin with S_FMT, so the table need not spell out other requests
        // made between the tries.
        for (const auto& r : dev->requests)
            if (r.rfind("S_FMT", 0) == 0) setFormats.push_back(r);
        EXPECT_EQ(setFormats, c.setFormats);
    }
}

// The order is a rule of the device: the fake answers S_FMT with EBUSY while it holds buffers, so
// the stream is stopped and the buffers are freed with a count of 0 first. The client does this
// even when it has never streamed.
TEST(CameraFormat, ClearsBuffersBeforeEachRequest) {
    auto dev = newFake();
    auto client = mustOpen(dev);
    ASSERT_NE(client, nullptr);
    dev->requests.clear();
    ASSERT_THAT(client->SetFormat(64, 48, kYUYV), IsOk());
    EXPECT_THAT(dev->requests, ElementsAre("STREAMOFF", "REQBUFS 0", "S_FMT YUYV 64x48"));
}

TEST(CameraFormat, RefusedEverywhereGivesTheFirstError) {
    auto dev = newFake();
    // Failures are keyed by request number, so S_FMT is refused whatever format is asked for,
    // while the capability query in open still works.
    dev->failures[internal::kSetFormat] = EINVAL;
    auto client = mustOpen(dev);
    ASSERT_NE(client, nullptr);
    EXPECT_THAT(client->SetPreferredFormat(640, 360, {}),
                HasErrorText("camera: S_FMT(640x360): invalid argument"));
    const uint32_t none[] = {kYUYV};
    EXPECT_THAT(client->SetFormat(8, 2, none[0]),
                HasErrorText("camera: S_FMT(8x2): invalid argument"));
}

// A device negotiated to YUYV 4×2 and streaming with `buffers` buffers.
std::unique_ptr<Client> streamingClient(const std::shared_ptr<FakeDevice>& dev, int buffers = 4) {
    auto client = mustOpen(dev);
    if (client == nullptr) return nullptr;
    // YUYV takes two bytes a pixel, so the fake's buffers are 4 * 2 * 2 = 16 bytes long. The
    // capture tests count on that size: 5 bytes fill part of a buffer, 16 fill it and 17 are too
    // many.
    EXPECT_THAT(client->SetFormat(4, 2, kYUYV), IsOk());
    EXPECT_THAT(client->Start(buffers), IsOk());
    return client;
}

// Takes Start through its steps in order: request buffers, query, map and queue them, then start
// the stream. A failure leaves the client not streaming but may leave mappings behind, which the
// following Stop must release.
TEST(CameraStart, FailureTable) {
    struct testCase {
        std::string name;
        std::function<void(FakeDevice&)> setup;
        bool negotiate;
        std::string err;
        // Mappings alive between the failed Start and Stop. A refused QBUF leaves 1, which shows
        // that a buffer is queued right after it is mapped and before the next one is mapped; a
        // refused STREAMON comes after all 4.
        int mappedAfterFailure;
    };
    const std::vector<testCase> cases = {
        {"buffers refused", [](FakeDevice& d) { d.failures[internal::kRequestBuffers] = EBUSY; },
         true, "camera: REQBUFS(4): device or resource busy", 0},
        {"no buffers granted", [](FakeDevice& d) { d.grantBuffers = 0; }, true,
         "camera: REQBUFS granted 0 buffers", 0},
        {"more buffers than the kernel hands out", [](FakeDevice& d) { d.grantBuffers = 40; }, true,
         "camera: REQBUFS granted 40 buffers (at most 32)", 0},
        {"buffer query fails", [](FakeDevice& d) { d.failures[internal::kQueryBuffer] = EINVAL; },
         true, "camera: QUERYBUF(0): invalid argument", 0},
        {"empty buffer never mapped", [](FakeDevice&) {}, false,
         "camera: QUERYBUF(0): buffer length 0 out of range", 0},
        {"mapping fails", [](FakeDevice& d) { d.mapError = ENOMEM; }, true,
         "camera: mmap buffer 0 (offset=0 len=16): cannot allocate memory", 0},
        {"queueing fails", [](FakeDevice& d) { d.failures[internal::kQueueBuffer] = EIO; }, true,
         "camera: QBUF(0): input/output error", 1},
        {"stream start fails", [](FakeDevice& d) { d.failures[internal::kStreamOn] = EPIPE; }, true,
         "camera: STREAMON: broken pipe", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dev = newFake();
        auto client = mustOpen(dev);
        ASSERT_NE(client, nullptr);
        // Skipped for the empty-buffer case: without a format the fake's width and height are 0,
        // so its buffers get length 0 and Start must refuse them before mapping.
        if (c.negotiate) {
            ASSERT_THAT(client->SetFormat(4, 2, kYUYV), IsOk());
        }
        // Must come after SetFormat, which sends a REQBUFS of its own; planted earlier, a REQBUFS
        // failure could strike there instead of in Start.
        c.setup(*dev);
        EXPECT_THAT(client->Start(4), HasErrorText(c.err));
        EXPECT_FALSE(client->streaming());
        EXPECT_EQ(dev->mapped(), c.mappedAfterFailure);
        // Stop succeeds even though the stream never started, and it brings the count of mappings
        // back to 0.
        EXPECT_THAT(client->Stop(), IsOk());
        EXPECT_EQ(dev->mapped(), 0);
    }
}

// A frame carries the bytes the device reported as used, not the whole buffer: 5 of 16 for the
// first, all 16 for the second. Its size and format come from the negotiated format.
TEST(CameraCapture, CopiesTheUsedBytesAndQueuesTheBufferAgain) {
    auto dev = newFake();
    auto client = streamingClient(dev);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(dev->mapped(), 4);
    // The fake hands out one entry for each DQBUF, in this order.
    dev->frames = {{1, 2, 3, 4, 5}, {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}};
    dev->requests.clear();
    ASSERT_OK_AND_ASSIGN(Frame first, client->CaptureFrame());
    EXPECT_THAT(first.Data, ElementsAre(1, 2, 3, 4, 5));
    EXPECT_EQ(first.Width, 4);
    EXPECT_EQ(first.Height, 2);
    EXPECT_EQ(first.PixelFormat, kYUYV);
    ASSERT_OK_AND_ASSIGN(Frame second, client->CaptureFrame());
    EXPECT_EQ(second.Data, std::vector<uint8_t>(16, 9));
    // Buffers come back in the order they were queued. Start queued 0 to 3, so the first frame
    // arrives in buffer 0, which goes to the back of the queue, and the second arrives in buffer
    // 1.
    EXPECT_THAT(dev->requests, ElementsAre("DQBUF", "QBUF 0", "DQBUF", "QBUF 1"));
}

// Covers a wait that runs out, refused requests and answers from the device that cannot be true.
// The client must check index and length before it reads the mapping, because both come from the
// device.
TEST(CameraCapture, FailureTable) {
    struct testCase {
        std::string name;
        std::function<void(FakeDevice&)> setup;
        std::string err;
        // Callers can tell failures apart by code: a time-out has its own, system errors are
        // mapped from their number, and an impossible answer from the device is Unknown.
        base::ErrorCode code;
    };
    const std::vector<testCase> cases = {
        {"a frame that never comes", [](FakeDevice& d) { d.frames.clear(); },
         "camera: no frame within 10s", base::ErrorCode::Timeout},
        {"dequeue fails", [](FakeDevice& d) { d.failures[internal::kDequeueBuffer] = EIO; },
         "camera: DQBUF: input/output error", base::ErrorCode::Io},
        {"index past the buffers", [](FakeDevice& d) { d.dequeueIndex = 9; },
         "camera: DQBUF returned invalid index=9 bytesused=8 (have 4 buffers)",
         base::ErrorCode::Unknown},
        {"more bytes used than the buffer holds",
         [](FakeDevice& d) { d.frames = {std::vector<uint8_t>(17, 1)}; },
         "camera: DQBUF returned invalid index=0 bytesused=17 (have 4 buffers)",
         base::ErrorCode::Unknown},
        {"queueing again fails", [](FakeDevice& d) { d.failures[internal::kQueueBuffer] = EINVAL; },
         "camera: re-QBUF(0): invalid argument", base::ErrorCode::InvalidArgument},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dev = newFake();
        auto client = streamingClient(dev);
        ASSERT_NE(client, nullptr);
        // A valid frame of 8 bytes in a 16-byte buffer, which setup may replace. It is the source
        // of bytesused=8 in the bad-index message.
        dev->frames = {std::vector<uint8_t>(8, 1)};
        // Runs once the stream is up, so a planted QBUF failure strikes the queueing after a frame
        // and not the one in Start. With the frames cleared, the fake reports a time-out at once
        // and the test does not wait 10s.
        c.setup(*dev);
        auto got = client->CaptureFrame();
        EXPECT_THAT(got, HasErrorText(c.err));
        EXPECT_THAT(got, HasError(c.code));
        // A failed capture does not end the stream; stopping is left to the caller.
        EXPECT_TRUE(client->streaming());
    }
}

// The streaming check comes before any contact with the device, so the log stays empty.
TEST(CameraCapture, BeforeStartMakesNoRequest) {
    auto dev = newFake();
    auto client = mustOpen(dev);
    ASSERT_NE(client, nullptr);
    dev->requests.clear();
    EXPECT_THAT(client->CaptureFrame(), HasErrorText("camera: not streaming — call Start first"));
    EXPECT_TRUE(dev->requests.empty());
}

// Close must undo everything Start and open did, exactly once. A second Close is an error to the
// caller, and neither it nor the destructor may close the descriptor again, since a real system
// could by then have given that number to another file.
TEST(CameraLifecycle, CloseStopsReleasesAndClosesOnce) {
    auto dev = newFake();
    auto client = streamingClient(dev);
    ASSERT_NE(client, nullptr);
    dev->requests.clear();
    EXPECT_THAT(client->Close(), IsOk());
    EXPECT_THAT(dev->requests, ElementsAre("STREAMOFF"));
    EXPECT_EQ(dev->mapped(), 0);
    EXPECT_EQ(dev->closes, 1);
    EXPECT_FALSE(client->streaming());
    EXPECT_THAT(client->Close(), HasError(base::ErrorCode::InvalidArgument));
    // Destroying a client that is already closed must leave the count at 1.
    client.reset();
    EXPECT_EQ(dev->closes, 1);

    // A client dropped while streaming releases everything too.
    auto other = newFake();
    auto dropped = streamingClient(other);
    // No Stop or Close has been called, so the destructor alone has to unmap the 4 buffers and
    // close the descriptor.
    dropped.reset();
    EXPECT_EQ(other->mapped(), 0);
    EXPECT_EQ(other->closes, 1);
}

// A refused STREAMOFF is reported, but it must not keep the mappings alive or leave the client
// marked as streaming.
TEST(CameraLifecycle, StopReleasesEvenWhenRefused) {
    auto dev = newFake();
    auto client = streamingClient(dev);
    ASSERT_NE(client, nullptr);
    // Planted once the stream runs, because SetFormat also sends a STREAMOFF.
    dev->failures[internal::kStreamOff] = EIO;
    EXPECT_THAT(client->Stop(), HasErrorText("camera: STREAMOFF: input/output error"));
    EXPECT_FALSE(client->streaming());
    EXPECT_EQ(dev->mapped(), 0);
}

// The RGBA bytes of a picture, row after row.
std::vector<uint8_t> pixels(const image::RGBA& img) {
    // Asks At for the start of each row and copies W * 4 bytes from there, so the result holds no
    // padding even if the picture's rows were spaced apart.
    std::vector<uint8_t> out;
    for (int y = 0; y < img.H(); y++)
        out.insert(out.end(), img.At(0, y), img.At(0, y) + size_t(img.W()) * 4);
    return out;
}

// Four bytes Y0 U Y1 V make two pixels with common colour. For {76, 85, 76, 255}, U is -43 and V
// is 127 once centred: red is 76 + 1.402 * 127 = 254, green 76 + 14.8 - 90.7 = 0 after rounding,
// and blue 76 - 76.2 falls below zero and is clamped.
TEST(CameraConvert, YUYVPixelTable) {
    struct testCase {
        std::string name;
        int width, height;
        std::vector<uint8_t> data;
        std::vector<uint8_t> rgba;
    };
    const std::vector<testCase> cases = {
        {"two pixels share U and V: white and black",
         2,
         1,
         {255, 128, 0, 128},
         {255, 255, 255, 255, 0, 0, 0, 255}},
        {"mid grey", 2, 1, {128, 128, 128, 128}, {128, 128, 128, 255, 128, 128, 128, 255}},
        {"red, green and blue clamped at zero",
         2,
         1,
         {76, 85, 76, 255},
         {254, 0, 0, 255, 254, 0, 0, 255}},
        {"green clamped at both ends", 2, 1, {150, 44, 150, 21}, {0, 255, 1, 255, 0, 255, 1, 255}},
        {"blue", 2, 1, {29, 255, 29, 107}, {0, 0, 255, 255, 0, 0, 255, 255}},
        {"rows follow each other; extra bytes ignored",
         2,
         2,
         {255, 128, 255, 128, 0, 128, 0, 128, 77},
         {255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Frame f{c.data, c.width, c.height, kYUYV};
        ASSERT_OK_AND_ASSIGN(image::RGBA img, f.ToRGBA());
        EXPECT_EQ(img.bounds, (image::Rect{0, 0, c.width, c.height}));
        std::vector<uint8_t> got = pixels(img);
        // Stops the case on a size mismatch, since the loop below indexes both vectors by the same
        // i.
        ASSERT_EQ(got.size(), c.rgba.size());
        // One step of tolerance absorbs rounding in the table: the blue case computes 29 + 1.772 *
        // 127 = 254.04, while the table says 255.
        for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], c.rgba[i], 1) << "byte " << i;
    }
}

// Each message shows which check fired, and so fixes their order. 640x360 needs 640 * 360 * 2 =
// 460800 bytes, so 460799 is just short. For 65536x65536 the need is 2^33, which would wrap to 0
// in 32 bits and let 8 bytes pass as enough.
TEST(CameraConvert, FailureTable) {
    struct testCase {
        std::string name;
        Frame frame;
        std::string err;
    };
    const std::vector<testCase> cases = {
        {"odd width",
         {std::vector<uint8_t>(6 * 2), 3, 2, kYUYV},
         "camera: YUYV frame has odd width 3; 4:2:2 requires an even width"},
        {"short by one byte",
         {std::vector<uint8_t>(460799), 640, 360, kYUYV},
         "camera: YUYV frame is short: have 460799 bytes, need 460800 for 640x360"},
        {"no geometry", {{}, 0, 360, kYUYV}, "camera: YUYV frame has no geometry (0x360)"},
        {"negative height", {{}, 2, -1, kYUYV}, "camera: YUYV frame has no geometry (2x-1)"},
        {"size that overflows 32 bits",
         {std::vector<uint8_t>(8), 65536, 65536, kYUYV},
         "camera: YUYV frame is short: have 8 bytes, need 8589934592 for 65536x65536"},
        {"NV12",
         {std::vector<uint8_t>(8), 2, 2, kNV12},
         "camera: unsupported pixel format: NV12 (0x3231564e)"},
        {"MJPEG that is not a JPEG",
         {{1, 2, 3, 4}, 2, 2, kMJPG},
         "camera: decoding MJPEG frame: jpeg: not a JPEG file: starts with 0x01 0x02"},
        {"empty JPEG", {{}, 2, 2, kJPEG}, "camera: decoding MJPEG frame: jpeg: empty input file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(c.frame.ToRGBA(), HasErrorText(c.err));
    }
    Frame nv12{std::vector<uint8_t>(8), 2, 2, kNV12};
    auto r = nv12.ToRGBA();
    ASSERT_FALSE(r.ok());
    // Besides the text, the error must still match the shared sentinel, so callers can recognise
    // an unsupported format without parsing the message.
    EXPECT_TRUE(r.error().Is(ErrUnsupportedPixelFormat()));
}

// A baseline JPEG of a w×h picture of one colour, made with libjpeg's encoder.
std::vector<uint8_t> solidJPEG(int w, int h, uint8_t r, uint8_t g, uint8_t b, bool gray) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    // The error manager must be in place before the compressor is created, because creating it can
    // already report an error.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // Given a null buffer and size 0, libjpeg allocates the output itself and grows it as needed.
    // The final pointer and size are stored through these addresses when compression finishes, so
    // they are read after that.
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = gray ? 1 : 3;
    cinfo.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    // Derives its settings from in_color_space, which therefore has to be set first.
    jpeg_set_defaults(&cinfo);
    // TRUE holds the quantisation values to the 8 bits that baseline JPEG allows.
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row;
    for (int x = 0; x < w; x++) {
        if (gray) {
            // A grey picture has one sample a pixel, taken from r; g and b are not used.
            row.push_back(r);
        } else {
            row.insert(row.end(), {r, g, b});
        }
    }
    // The same row is written for each line of the picture. libjpeg advances next_scanline, which
    // ends the loop.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&cinfo, &p, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> bytes(out, out + size);
    std::free(out);  // NOLINT(cppcoreguidelines-no-malloc): libjpeg allocated it with malloc
    return bytes;
}

// Both format codes go through the same decoder. The 10x6 picture does not fill whole 8x8 blocks,
// so the bounds check also shows that the padding is cut off, and a grey sample must appear in all
// three colour channels.
TEST(CameraConvert, JPEGFrames) {
    struct testCase {
        std::string name;
        uint32_t format;
        int w, h;
        uint8_t r, g, b;
        bool gray;
    };
    const std::vector<testCase> cases = {
        {"MJPG colour", kMJPG, 16, 8, 200, 40, 90, false},
        {"JPEG grey", kJPEG, 10, 6, 120, 120, 120, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The frame's own geometry does not matter: the picture says its size.
        Frame f{solidJPEG(c.w, c.h, c.r, c.g, c.b, c.gray), 640, 360, c.format};
        ASSERT_OK_AND_ASSIGN(image::RGBA img, f.ToRGBA());
        EXPECT_EQ(img.bounds, (image::Rect{0, 0, c.w, c.h}));
        for (int y = 0; y < c.h; y++) {
            for (int x = 0; x < c.w; x++) {
                const uint8_t* p = img.At(x, y);
                // JPEG is lossy, so a difference of up to 3 is accepted; alpha is not stored in
                // the file and must be exactly 255.
                EXPECT_NEAR(p[0], c.r, 3);
                EXPECT_NEAR(p[1], c.g, 3);
                EXPECT_NEAR(p[2], c.b, 3);
                EXPECT_EQ(p[3], 255);
            }
        }
    }
}

TEST(CameraConvert, JPEGLargerThanAnyPictureIsRefusedBeforeDecoding) {
    // Just 8 pixels past the side limit, as 16384 + 8 = 16392, and one line high to keep the file
    // small. The frame's own 2x2 plays no part.
    Frame wide{solidJPEG(int(image::kMaxSide) + 8, 1, 9, 9, 9, true), 2, 2, kMJPG};
    EXPECT_THAT(
        wide.ToRGBA(),
        HasErrorText("camera: decoding MJPEG frame: jpeg: picture of 16392x1 is too large"));
}

// The lowest byte is the first character. 0x7f20415a reads 0x5a 'Z', 0x41 'A', 0x20 space, 0x7f:
// the space is printable and stays, while 0x7f becomes '?'.
TEST(CameraConvert, FourCCStringTable) {
    struct testCase {
        uint32_t code;
        std::string want;
    };
    const std::vector<testCase> cases = {
        {kYUYV, "YUYV"}, {kMJPG, "MJPG"},      {kJPEG, "JPEG"},
        {kNV12, "NV12"}, {0x00000000, "????"}, {0x7f20415a, "ZA ?"},
    };
    for (const auto& c : cases) EXPECT_EQ(FourCCString(c.code), c.want) << c.want;
}

}  // namespace
}  // namespace zelko::camera
