#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/media/internal/lurrel.h"
#include "apps/media/media.h"
#include "base/http.h"
#include "base/sync.h"
#include "base/thread_annotations.h"
#include "core/svc/morv/morv.h"
#include "core/svc/morv/ops.h"
#include "core/svc/proto.h"
#include "graphics/framebuffer/framebuffer.h"
#include "media/audio/audio.h"
#include "media/audio/tunes.h"
#include "media/audio/wav.h"
#include "media/kivtone/kivtone.h"
#include "storage/objstore/store.h"

namespace zelko::mediaapps::internal {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Every tone the speaker was asked for, in order; shared so that the test keeps reading it
// after the speaker took the sink.
struct toneLog {
    base::Mutex mu;
    std::vector<int> tones GUARDED_BY(mu);

    std::vector<int> snapshot() {
        base::MutexLock lock(mu);
        return tones;
    }
    // Waits up to `limit` for a tone of hz; true when it came.
    bool waitFor(int hz, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            for (int t : snapshot()) {
                if (t == hz) return true;
            }
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
};

class recordingSink final : public audio::ToneSink {
  public:
    explicit recordingSink(std::shared_ptr<toneLog> log) : log_(std::move(log)) {}
    base::Result<void> Tone(int hz) override {
        base::MutexLock lock(log_->mu);
        log_->tones.push_back(hz);
        return {};
    }
    base::Result<void> Close() override { return {}; }

  private:
    std::shared_ptr<toneLog> log_;
};

// A package speaker that records, or none at all; counts the attempts to open one.
class fakeSpeaker {
  public:
    explicit fakeSpeaker(bool present) {
        setSpeakerOpener(
            [log = log, opens = opens, present]() -> base::Result<std::unique_ptr<audio::Speaker>> {
                (*opens)++;
                if (!present)
                    return base::Error::New("sound: no speaker: test", base::ErrorCode::NotFound);
                return std::make_unique<audio::Speaker>(std::make_unique<recordingSink>(log));
            });
    }
    ~fakeSpeaker() { setSpeakerOpener(nullptr); }

    std::shared_ptr<toneLog> log = std::make_shared<toneLog>();
    std::shared_ptr<std::atomic<int>> opens = std::make_shared<std::atomic<int>>(0);
};

// The window drawn once on an offscreen canvas of its content size, so that its widgets have
// their places; clicks go to the centres of the buttons.
struct lurrelScreen {
    explicit lurrelScreen(lurrelApp::Render render = nullptr)
        : fb(framebuffer::FB::NewOffscreen(320, 250)), canvas(fb.get(), 0, 0, 320, 250) {
        if (!render) render = [](const base::CancelToken&) { return std::string("unused"); };
        win = newLurrel(std::move(render), &app);
        draw();
    }
    void draw() { win->Draw(canvas); }
    // Column pad 12, gap 10: rows start at y 84, 138 and 192, 44 high; two buttons of 144
    // pixels from x 12 and 164.
    void press(const std::string& button) {
        static const std::array<std::pair<std::string, std::pair<int, int>>, 6> kPlaces = {{
            {"Ode", {84, 106}},
            {"Lurrel", {236, 106}},
            {"Auld", {84, 160}},
            {"DerUdaz", {236, 160}},
            {"Stop", {84, 214}},
            {"Render→Morv", {236, 214}},
        }};
        for (const auto& [name, at] : kPlaces) {
            if (name == button) {
                win->OnClick(at.first, at.second);
                return;
            }
        }
        ADD_FAILURE() << "no button " << button;
    }
    std::string status() const { return app->status->Text; }

    std::unique_ptr<framebuffer::FB> fb;
    wm::Canvas canvas;
    std::shared_ptr<lurrelApp> app;
    std::unique_ptr<wm::Window> win;
};

TEST(Lurrel, WindowFrameAndLabels) {
    fakeSpeaker speaker(true);
    auto win = NewLurrel();
    EXPECT_EQ(win->Title, "lurrel");
    EXPECT_EQ(win->X, 170);
    EXPECT_EQ(win->Y, 110);
    EXPECT_EQ(win->W, 320);
    EXPECT_EQ(win->H, 250);
    EXPECT_FALSE(win->Animated);

    lurrelScreen s;
    EXPECT_EQ(s.status(), "pick a tune");
    EXPECT_EQ(s.app->status->Color, 0xff7a8a9aU);
    EXPECT_TRUE(s.app->status->Center);
    // The buttons' background shows where every row lies.
    auto at = [&](int x, int y) {
        const uint8_t* p = s.fb->BufBytes().data() + static_cast<size_t>(y) * s.fb->Stride() +
                           static_cast<size_t>(x) * 4;
        return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    };
    for (int y : {86, 140, 194}) {
        EXPECT_EQ(at(14, y), 0xff2f7de0U) << y;
        EXPECT_EQ(at(306, y), 0xff2f7de0U) << y;
        EXPECT_EQ(at(160, y), 0xff121820U) << "gap between the buttons, y " << y;
    }
}

// Each tune button names its tune in the label and plays that tune's first note.
TEST(Lurrel, TuneButtonsPlayTheirTunes) {
    struct Case {
        std::string button, tune;
    };
    for (const Case& c : std::vector<Case>{
             {"Ode", "ode"}, {"Lurrel", "lurrel"}, {"Auld", "auld"}, {"DerUdaz", "derudaz"}}) {
        SCOPED_TRACE(c.button);
        fakeSpeaker speaker(true);
        lurrelScreen s;
        s.press(c.button);
        EXPECT_EQ(s.status(), "♪ " + c.button);
        const int first = audio::Tunes().at(c.tune).front().Hz;
        EXPECT_TRUE(speaker.log->waitFor(first, 2s));
        s.press("Stop");
        EXPECT_EQ(s.status(), "stopped");
    }
}

TEST(Lurrel, StopWithNothingPlayingOnlyChangesTheLabel) {
    fakeSpeaker speaker(true);
    lurrelScreen s;
    s.press("Stop");
    EXPECT_EQ(s.status(), "stopped");
    EXPECT_EQ(*speaker.opens, 0);
    EXPECT_TRUE(speaker.log->snapshot().empty());
}

TEST(Lurrel, WithoutSpeakerTheLabelStillShowsTheTune) {
    fakeSpeaker speaker(false);
    lurrelScreen s;
    s.press("Ode");
    EXPECT_EQ(s.status(), "♪ Ode");
    s.press("Auld");
    EXPECT_EQ(s.status(), "♪ Auld");
    // Every press tries the speaker again.
    EXPECT_EQ(*speaker.opens, 2);
}

// A new tune cuts the one playing short instead of queueing behind it, and the speaker is
// opened once for both.
TEST(Lurrel, PlayStopsTheTuneBefore) {
    fakeSpeaker speaker(true);
    lurrelPlay({{1000, 20000}});
    ASSERT_TRUE(speaker.log->waitFor(1000, 2s));
    const auto started = std::chrono::steady_clock::now();
    lurrelPlay({{2000, 20000}});
    ASSERT_TRUE(speaker.log->waitFor(2000, 2s));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    lurrelSilence();
    EXPECT_EQ(*speaker.opens, 1);
    // Silenced: the last tone is off, and nothing sounds afterwards.
    std::this_thread::sleep_for(50ms);
    auto tones = speaker.log->snapshot();
    ASSERT_FALSE(tones.empty());
    EXPECT_EQ(tones.back(), 0);
}

// The render button runs the render on a task; its text reaches the label on the next draw.
TEST(Lurrel, RenderResultReachesTheLabel) {
    auto gate = std::make_shared<base::Chan<int>>(1);
    lurrelScreen s([gate](const base::CancelToken&) {
        (void)gate->Recv();
        return std::string("rendered 6 tunes → Morv music/");
    });
    s.press("Render→Morv");
    EXPECT_EQ(s.status(), "pick a tune");
    EXPECT_FALSE(s.win->NeedsRedraw());
    ASSERT_TRUE(gate->Send(1).ok());
    s.app->waitRendered();
    s.draw();
    EXPECT_EQ(s.status(), "rendered 6 tunes → Morv music/");
    EXPECT_FALSE(s.win->NeedsRedraw());
}

// A loopback port that nothing listens on (bound, read and closed).
uint16_t closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t n = sizeof a;
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n), 0);
    ::close(fd);
    return ntohs(a.sin_port);
}

TEST(Lurrel, RenderWithoutStoreSaysNotListening) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(renderAll({closedPort(), ""}, nullptr),
              "Morv not listening — start it in the Morv app");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

// A listener that answers one request with 201 and then stops listening: the upload that
// follows finds nothing, and the render stops there.
TEST(Lurrel, RenderStopsAtTheFirstRequestWithoutAnswer) {
    int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(lfd, 8), 0);
    socklen_t n = sizeof a;
    ASSERT_EQ(::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &n), 0);
    std::string first;
    std::thread server([&] {
        int c = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(lfd);
        if (c < 0) return;
        std::string in;
        std::array<char, 65536> buf{};
        size_t want = std::string::npos;
        while (want == std::string::npos || in.size() < want) {
            ssize_t got = ::read(c, buf.data(), buf.size());
            if (got <= 0) break;
            in.append(buf.data(), static_cast<size_t>(got));
            size_t end = in.find("\r\n\r\n");
            size_t len = in.find("Content-Length: ");
            if (want == std::string::npos && end != std::string::npos && len != std::string::npos) {
                want = end + 4 + std::stoul(in.substr(len + 16));
            }
        }
        first = in.substr(0, in.find("\r\n"));
        const std::string reply =
            "HTTP/1.1 201 Created\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        EXPECT_EQ(::write(c, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
        ::close(c);
    });
    EXPECT_EQ(renderAll({ntohs(a.sin_port), ""}, nullptr), std::string(kMorvNotListening));
    server.join();
    // The names go in byte order, so the one answered upload was the first of them.
    EXPECT_EQ(first, "PUT /o/music/auld.wav HTTP/1.1");
}

// A store on a loopback port over a folder of its own, taking writes with a credential.
class storeFixture {
  public:
    storeFixture() {
        char tmpl[] = "/tmp/lurrel_test.XXXXXX";
        root_ = ::mkdtemp(tmpl);
        svc::MorvOptions o;
        o.listen = "127.0.0.1:0";
        o.token = "s3cret";
        store_ = svc::NewMorv(objstore::NewFS(root_), o);
        EXPECT_EQ(store_->Handle(svc::request(svc::ops::morv::kStart)).Err, "");
        port = store_->ListeningPort();
    }
    ~storeFixture() {
        store_.reset();
        fs::remove_all(root_);
    }
    uint16_t port = 0;

  private:
    std::string root_;
    std::unique_ptr<svc::Morv> store_;
};

std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    std::array<char, 4096> buf{};
    size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    ::pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

TEST(Lurrel, RenderUploadsEveryTune) {
    storeFixture store;
    EXPECT_EQ(renderAll({store.port, "s3cret"}, nullptr), "rendered 6 tunes → Morv music/");

    base::http::Client client;
    for (const auto& [name, notes] : audio::Tunes()) {
        SCOPED_TRACE(name);
        auto resp = client.Get("http://127.0.0.1:" + std::to_string(store.port) + "/o/music/" +
                               name + ".wav");
        ASSERT_TRUE(resp.ok()) << resp.error().Message();
        EXPECT_EQ(resp->status, 200);
        auto want = kivtone::WAV(*kivtone::RenderTune(notes));
        ASSERT_TRUE(want.ok());
        EXPECT_EQ(resp->body, std::string(want->begin(), want->end()));
    }
}

// Without the store's credential every answer is a refusal: nothing is counted, and the loop
// still asks for every tune rather than stopping.
TEST(Lurrel, RefusedUploadsAreNotCounted) {
    storeFixture store;
    EXPECT_EQ(renderAll({store.port, ""}, nullptr), "rendered 0 tunes → Morv music/");
    base::http::Client client;
    auto resp = client.Get("http://127.0.0.1:" + std::to_string(store.port) + "/o/music/ode.wav");
    ASSERT_TRUE(resp.ok());
    EXPECT_EQ(resp->status, 404);
}

// sox reads the uploaded files, fetched back over HTTP by curl: 44,100 Hz, one channel, 16
// bits, and as many samples as the notes and the 100 ms tail make.
TEST(Lurrel, UploadedWavesReadBySox) {
    if (::access("/usr/bin/sox", X_OK) != 0 || ::access("/usr/bin/soxi", X_OK) != 0 ||
        ::access("/usr/bin/curl", X_OK) != 0) {
        GTEST_SKIP() << "sox or curl missing";
    }
    storeFixture store;
    ASSERT_EQ(renderAll({store.port, "s3cret"}, nullptr), "rendered 6 tunes → Morv music/");
    char tmpl[] = "/tmp/lurrel_sox.XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    for (const auto& [name, notes] : audio::Tunes()) {
        SCOPED_TRACE(name);
        const std::string file = dir + "/" + name + ".wav";
        const std::string url =
            "http://127.0.0.1:" + std::to_string(store.port) + "/o/music/" + name + ".wav";
        ASSERT_EQ(run("/usr/bin/curl -s -o " + file + " -w '%{http_code}' " + url), "200");
        int64_t samples = kivtone::kTailSamples;
        for (const auto& n : notes) samples += kivtone::SampleCount(n.Ms);
        EXPECT_EQ(run("/usr/bin/soxi -r " + file), "44100");
        EXPECT_EQ(run("/usr/bin/soxi -c " + file), "1");
        EXPECT_EQ(run("/usr/bin/soxi -b " + file), "16");
        EXPECT_EQ(run("/usr/bin/soxi -s " + file), std::to_string(samples));
        const std::string info = run("/usr/bin/sox --i " + file);
        EXPECT_THAT(info, ::testing::HasSubstr("Sample Rate    : 44100"));
        EXPECT_THAT(info, ::testing::HasSubstr("Channels       : 1"));
        EXPECT_THAT(info, ::testing::HasSubstr("16-bit Signed Integer PCM"));
        EXPECT_THAT(info, ::testing::HasSubstr("= " + std::to_string(samples) + " samples"));
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace zelko::mediaapps::internal
