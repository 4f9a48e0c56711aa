/*
 * Plays and records interleaved 16-bit sound by sending ioctl requests to a device node. openPCM
 * opens the node, sends HW_PARAMS and then PREPARE, and only after both succeed hands the
 * descriptor to a PCM object, which owns it until Close. Playback data enters through QueueFrames
 * and recordings come from ReadFrames; both end in transfer, which repeats its request until the
 * whole count has moved. Requests go through the function held in PCMSystem, so a caller of the
 * internal functions can put another one in the kernel's place. Failures come back as error
 * values.
 */
#include "media/audio/pcm.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/fmt.h"
#include "base/strconv.h"

namespace zelko::audio {

namespace {

// The kernel's answer when START meets a stream that the writes already started.
constexpr int kBadStateErrno = EBADFD;

// Offsets in the hardware-parameter record.
constexpr size_t kMaskBytes = 32, kIntervalBytes = 12;
// The three masks lie back to back, 32 bytes each, and end at byte 100.
constexpr size_t kAccessMask = 4, kFormatMask = 36, kSubformatMask = 68;
// Twelve intervals of 12 bytes fill bytes 260 to 403; the gaps around them stay zero.
constexpr size_t kIntervals = 260, kRequestedMask = 512;
// These are indexes, not offsets: the rate, index 3, begins at byte 260 + 3 * 12 = 296.
enum interval { channelsInterval = 2, rateInterval = 3, bufferSizeInterval = 9 };
constexpr int kIntervalCount = 12;
constexpr uint32_t kIntervalInteger = 1u << 2;
constexpr int kAccessRWInterleaved = 3, kFormatS16LE = 2, kSubformatStandard = 0;

// Stores the low byte first whatever the host's byte order: 44100 (0xAC44) becomes 44 AC 00 00.
void put32(std::vector<uint8_t>& p, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void setMaskAny(std::vector<uint8_t>& p, size_t at) {
    std::fill_n(p.begin() + static_cast<long>(at), kMaskBytes, 0xff);
}
// Clears the whole mask before setting its bit, so nothing of setMaskAny survives: bit 2 leaves
// 0x04 in the first byte and zeros in the other 31.
void setMaskOne(std::vector<uint8_t>& p, size_t at, int bit) {
    std::fill_n(p.begin() + static_cast<long>(at), kMaskBytes, 0);
    p[at + bit / 8] = static_cast<uint8_t>(1u << (bit % 8));
}
void setInterval(std::vector<uint8_t>& p, int which, uint32_t min, uint32_t max, uint32_t flags) {
    const size_t at = kIntervals + static_cast<size_t>(which) * kIntervalBytes;
    put32(p, at, min);
    put32(p, at + 4, max);
    put32(p, at + 8, flags);
}
void setIntervalAny(std::vector<uint8_t>& p, int which) {
    setInterval(p, which, 0, 0xffffffff, 0);
}
// With both ends equal the kernel has one value to choose, so a device that cannot do it refuses
// HW_PARAMS instead of settling on a near one.
void setIntervalExact(std::vector<uint8_t>& p, int which, uint32_t v) {
    setInterval(p, which, v, v, kIntervalInteger);
}
void setIntervalMin(std::vector<uint8_t>& p, int which, uint32_t min) {
    setInterval(p, which, min, 0xffffffff, kIntervalInteger);
}

// One request; a kernel error number becomes an error value.
base::Result<void> ioctl(const internal::PCMSystem& sys, int fd, unsigned long request,
                         uintptr_t arg) {
    // The function returns the error number itself, 0 for success; errno is not consulted.
    const int err = sys.ioctl(fd, request, arg);
    if (err != 0) return base::Error::FromErrno("", err);
    return {};
}

base::Result<void> negotiateHWParams(const internal::PCMSystem& sys, int fd,
                                     const std::string& path, int rate, int channels) {
    // The request carries the address of these bytes, so the vector has to live, unresized, until
    // the call returns.
    std::vector<uint8_t> params = internal::hwParams(rate, channels);
    auto r = ioctl(sys, fd, internal::kHWParams, reinterpret_cast<uintptr_t>(params.data()));
    if (!r.ok()) {
        return base::Errorf("sound: HW_PARAMS(%s, %dHz, %dch): %w", path, rate, channels,
                            r.error());
    }
    // PREPARE comes second because the kernel accepts it only once the parameters are set.
    r = ioctl(sys, fd, internal::kPrepare, 0);
    if (!r.ok()) return base::Errorf("sound: PREPARE: %w", r.error());
    return {};
}

}  // namespace

namespace internal {

std::vector<uint8_t> hwParams(int rate, int channels) {
    std::vector<uint8_t> p(kHWParamsSize, 0);
    // Everything is opened to any value first and narrowed below; in the other order these loops
    // would wipe out the choices.
    for (size_t mask : {kAccessMask, kFormatMask, kSubformatMask}) setMaskAny(p, mask);
    for (int i = 0; i < kIntervalCount; ++i) setIntervalAny(p, i);
    setMaskOne(p, kAccessMask, kAccessRWInterleaved);
    setMaskOne(p, kFormatMask, kFormatS16LE);
    setMaskOne(p, kSubformatMask, kSubformatStandard);
    setIntervalExact(p, channelsInterval, static_cast<uint32_t>(channels));
    setIntervalExact(p, rateInterval, static_cast<uint32_t>(rate));
    // Asks for a buffer of at least half a second, with no upper limit: 22050 frames at 44100 Hz.
    setIntervalMin(p, bufferSizeInterval, static_cast<uint32_t>(rate / 2));
    put32(p, kRequestedMask, 0xffffffff);
    return p;
}

base::Result<std::string> defaultDevice(const PCMSystem& sys, Direction dir) {
    const char* pattern = dir == Direction::Playback ? "pcmC*D*p" : "pcmC*D*c";
    // Built before the search because a folder that cannot be opened and one without a match both
    // return it. The text names /dev/snd even when sys.devDir is another folder.
    const base::Error none = base::Errorf("sound: no /dev/snd/%s %s device found", pattern,
                                          dir == Direction::Playback ? "playback" : "capture");
    DIR* d = ::opendir(sys.devDir.c_str());
    if (d == nullptr) return none;
    std::vector<std::string> found;
    while (const dirent* e = ::readdir(d)) {
        if (::fnmatch(pattern, e->d_name, 0) == 0) found.push_back(sys.devDir + "/" + e->d_name);
    }
    ::closedir(d);
    if (found.empty()) return none;
    // readdir gives no fixed order, so the smallest name is picked. The comparison is by text, not
    // number: pcmC10D0p comes before pcmC2D0p.
    return *std::min_element(found.begin(), found.end());
}

base::Result<std::unique_ptr<PCM>> openPCM(const PCMSystem& sys, const std::string& path, int rate,
                                           int channels, Direction dir) {
    // O_CLOEXEC keeps the descriptor out of programs started by exec.
    const int flags = (dir == Direction::Playback ? O_WRONLY : O_RDONLY) | O_CLOEXEC;
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return base::Errorf("sound: open %s: %w", path, base::Error::FromErrno("", errno));
    // Until a PCM exists nothing else owns fd, so a refusal here must close it before returning.
    auto r = negotiateHWParams(sys, fd, path, rate, channels);
    if (!r.ok()) {
        ::close(fd);
        return r.error();
    }
    return std::make_unique<PCM>(fd, path, rate, channels, sys);
}

}  // namespace internal

base::Result<void> PCM::QueueFrames(std::span<const uint8_t> data) {
    const size_t frameSize = static_cast<size_t>(channels_) * 2;
    if (data.size() % frameSize != 0) {
        return base::Errorf("sound: %d bytes not a multiple of frame size %d", data.size(),
                            frameSize);
    }
    // Empty data passes the check above and gives a count of 0, for which transfer sends no
    // request.
    return transfer(internal::kWriteIFrames, reinterpret_cast<uintptr_t>(data.data()),
                    data.size() / frameSize);
}

// Moves `total` frames at `buf` through WRITEI_FRAMES or READI_FRAMES, asking again for the
// rest until all have moved.
base::Result<void> PCM::transfer(unsigned long request, uintptr_t buf, uint64_t total) {
    const bool writing = request == internal::kWriteIFrames;
    const char* name = writing ? "WRITEI_FRAMES" : "READI_FRAMES";
    const size_t frameSize = static_cast<size_t>(channels_) * 2;
    uint64_t done = 0;
    while (done < total) {
        // Each round asks only for what is left. With 10 stereo frames and answers of 3 and 5, the
        // requests are for 10, 7 and 2 frames, starting at bytes 0, 12 and 32.
        internal::xferi x{0, buf + done * frameSize, total - done};
        auto r = ioctl(sys_, fd_, request, reinterpret_cast<uintptr_t>(&x));
        if (!r.ok()) {
            return base::Errorf("sound: %s(%d of %d frames %s): %w", name, done, total,
                                writing ? "queued" : "read", r.error());
        }
        // A successful call that moved nothing would otherwise repeat forever.
        if (x.result <= 0) {
            return base::Errorf("sound: %s stalled at %d/%d frames (result=%d)", name, done, total,
                                x.result);
        }
        // Never count more frames than were asked for.
        done += std::min<uint64_t>(static_cast<uint64_t>(x.result), total - done);
    }
    return {};
}

base::Result<void> PCM::Start() {
    return ioctl(sys_, fd_, internal::kStart, 0);
}

base::Result<void> PCM::Drain() {
    return ioctl(sys_, fd_, internal::kDrain, 0);
}

base::Result<void> PCM::WriteFrames(std::span<const uint8_t> data) {
    TRY(QueueFrames(data));
    auto r = Start();
    // Only the bad-state error is let through; DRAIN then still runs and waits for the queued
    // frames.
    if (!r.ok() && r.error().Errno() != kBadStateErrno) {
        return base::Errorf("sound: START: %w", r.error());
    }
    r = Drain();
    if (!r.ok()) return base::Errorf("sound: DRAIN: %w", r.error());
    return {};
}

base::Result<std::vector<uint8_t>> PCM::ReadFrames(size_t frames) {
    const size_t frameSize = static_cast<size_t>(channels_) * 2;
    // Dividing the limit, rather than multiplying the count, cannot overflow. In stereo the limit
    // is 64 MiB / 4 = 16777216 frames, and it is checked before the buffer is allocated.
    if (frames > kMaxReadBytes / frameSize) {
        return base::Error::New(base::Sprintf("sound: %d frames exceed the read limit of %d bytes",
                                              frames, kMaxReadBytes),
                                base::ErrorCode::InvalidArgument);
    }
    std::vector<uint8_t> buf(frames * frameSize);
    TRY(transfer(internal::kReadIFrames, reinterpret_cast<uintptr_t>(buf.data()), frames));
    return buf;
}

std::string PCM::statusPath() const {
    const size_t slash = path_.rfind('/');
    const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    // "pcmC<card>D<device><p|c>"; what does not read so gives card 0, device 0, playback.
    int64_t card = 0, device = 0;
    char dir = 'p';
    std::string_view rest = name;
    // Takes the leading digits off rest and stores their value. With no digits, or a number
    // ParseInt refuses, out keeps its 0, but the digits are still removed so that parsing can go
    // on.
    const auto number = [&rest](int64_t& out) {
        size_t n = 0;
        while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') n++;
        if (auto v = base::strconv::ParseInt(rest.substr(0, n)); v.ok()) out = *v;
        rest.remove_prefix(n);
    };
    if (rest.starts_with("pcmC")) {
        rest.remove_prefix(4);
        number(card);
        if (rest.starts_with("D")) {
            rest.remove_prefix(1);
            number(device);
            // The first character after the device number is taken as it is: pcmC2D7c gives
            // card2/pcm7c.
            if (!rest.empty()) dir = rest.front();
        }
    }
    return base::Sprintf("%s/card%d/pcm%d%c/sub0/status", sys_.procDir, card, device, dir);
}

base::Result<std::string> PCM::Status() const {
    const std::string path = statusPath();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return base::Error::FromErrno("sound: " + path, errno);
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
    // Saved before close, which may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (n < 0) return base::Error::FromErrno("sound: " + path, err);
    return text;
}

base::Result<void> PCM::Close() {
    if (fd_ < 0) return base::Error::FromErrno("sound: close", EINVAL);
    const int rc = ::close(fd_);
    // Cleared whether or not close succeeded, so a second Close, or the destructor, cannot close a
    // number that has since been given to another file.
    fd_ = -1;
    if (rc != 0) return base::Error::FromErrno("sound: close", errno);
    return {};
}

base::Result<std::string> DefaultPCMDevice() {
    return internal::defaultDevice({}, internal::Direction::Playback);
}

base::Result<std::string> DefaultCapturePCMDevice() {
    return internal::defaultDevice({}, internal::Direction::Capture);
}

base::Result<std::unique_ptr<PCM>> OpenPCM(const std::string& path, int rate, int channels) {
    return internal::openPCM({}, path, rate, channels, internal::Direction::Playback);
}

base::Result<std::unique_ptr<PCM>> OpenCapturePCM(const std::string& path, int rate, int channels) {
    return internal::openPCM({}, path, rate, channels, internal::Direction::Capture);
}

}  // namespace zelko::audio
