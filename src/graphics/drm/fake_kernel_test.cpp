// The fake kernel the package's tests run against, and the check that the request numbers
// this package computes are the kernel's.

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "graphics/drm/internal/fake_kernel_testing.h"

// No test here needs a gigabyte: a count read from the fake that sizes an array unchecked
// fails the test instead of passing on the host's overcommitted memory.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the sanitizer's hook
extern "C" const char* __asan_default_options() {
    // The value is in megabytes. AddressSanitizer calls this hook at startup and aborts on a
    // larger allocation; in a build without it nothing calls the function.
    return "max_allocation_size_mb=1024";
}

namespace zelko::drm::internal {

// Builds a mode with the fields the tests compare. The sync positions stay 0 and the clock is
// fixed, so the refresh rate is simply the one given and does not follow from the timing.
ModeInfo FakeMode(uint16_t w, uint16_t h, uint32_t refresh) {
    ModeInfo m{};
    m.clock = 100000;
    m.hdisplay = w;
    m.htotal = static_cast<uint16_t>(w + 100);
    m.vdisplay = h;
    m.vtotal = static_cast<uint16_t>(h + 20);
    m.vrefresh = refresh;
    std::snprintf(m.name, sizeof m.name, "%ux%u", unsigned{w}, unsigned{h});
    return m;
}

namespace {

constexpr uint32_t kBlitCommand = 0x54F00008;
constexpr uint64_t kFenceOut = 0x20000;

// Follows the system call convention, -1 with the cause in errno, so a caller can write `return
// fail(EIO)`.
int fail(int err) {
    errno = err;
    return -1;
}

// The kernel's records carry user pointers as 64-bit integers.
template <typename T>
T* ptr(uint64_t p) {
    // A 0 becomes a null pointer, which is harmless where the matching count is 0 as well, since
    // nothing is then read or written through it.
    return reinterpret_cast<T*>(static_cast<uintptr_t>(p));  // NOLINT(performance-no-int-to-ptr)
}

// Gives the name under which a request appears in `calls`, which tests match by exact text. A
// request absent from the table can still be handled by Ioctl, but is recorded as "unknown".
const char* requestName(unsigned long r) {
    static const std::map<unsigned long, const char*> names = {
        {kSetMaster, "SET_MASTER"},
        {kDropMaster, "DROP_MASTER"},
        {kVersion, "VERSION"},
        {kGemClose, "GEM_CLOSE"},
        {kGetResources, "GETRESOURCES"},
        {kGetCrtc, "GETCRTC"},
        {kSetCrtc, "SETCRTC"},
        {kGetEncoder, "GETENCODER"},
        {kGetConnector, "GETCONNECTOR"},
        {kAddFB, "ADDFB"},
        {kRmFB, "RMFB"},
        {kDirtyFB, "DIRTYFB"},
        {kCreateDumb, "CREATE_DUMB"},
        {kMapDumb, "MAP_DUMB"},
        {kDestroyDumb, "DESTROY_DUMB"},
        {kI915GetParam, "I915_GETPARAM"},
        {kI915GemCreate, "GEM_CREATE"},
        {kI915GemMmapOffset, "GEM_MMAP_OFFSET"},
        {kI915GemExecBuffer2WR, "EXECBUFFER2_WR"},
        {kI915GemContextCreate, "GEM_CONTEXT_CREATE"},
    };
    auto it = names.find(r);
    return it == names.end() ? "unknown" : it->second;
}

}  // namespace

// What the fake tracks while running, apart from the card and file descriptions a test fills in.
// Ownership follows the kernel: handles, added framebuffers and contexts belong to a descriptor,
// while DRM master and the set of valid framebuffers belong to the card.
struct FakeKernel::State {
    using Memory = std::shared_ptr<std::vector<uint8_t>>;
    // One open descriptor. Exactly one of card, sysfs and fenceOf is set, and it tells which calls
    // the descriptor accepts. They point into the test's own `cards` and `files`, so an entry must
    // not be removed while it is open.
    struct file {
        std::string path;
        FakeCard* card = nullptr;
        FakeFile* sysfs = nullptr;
        FakeCard* fenceOf = nullptr;  // an out-fence of this card
        size_t readPos = 0;
        std::map<uint32_t, Memory> handles;  // dumb buffers and GEM objects
        std::set<uint32_t> fbs;              // framebuffers this file added
        std::set<uint32_t> contexts;
        int polls = 0;
    };
    // Holds its own reference to the memory, so a mapping stays usable after its handle was
    // destroyed, until Munmap. The length is kept because Munmap has to name the same one.
    struct mapping {
        size_t length;
        Memory mem;
        FakeCard* card;
    };
    // Kept per path and across opens, so query counts continue when a card is closed and opened
    // again. A masterFD of -1 means that nobody is master.
    struct card {
        int masterFD = -1;
        std::set<uint32_t> fbs;
        bool fbsLoaded = false;
        std::map<uint32_t, int> queries;  // GETCONNECTOR calls per connector
        int resourceCalls = 0;
    };

    std::map<int, file> files;
    std::map<void*, mapping> mappings;
    std::map<std::string, card> cards;
    // The counters just go up, so a closed descriptor or destroyed handle is not given out again
    // and a stale one fails. Handles start at 1 because allocateBuffer takes handle 0 for a
    // failure, contexts because 0 in a submission means none was named.
    int nextFD = 1000;
    uint32_t nextHandle = 1;
    uint32_t nextFB = 500;
    uint32_t nextCtx = 1;
    int orphans = 0;  // buffers and framebuffers that went only with their file

    // The offset is a token that Mmap compares whole, not a position in a range: handle 3 gives
    // 0x300000. Buffers larger than 1 MiB therefore do not run into the next handle's offset.
    static uint64_t offsetOf(uint32_t handle) { return uint64_t{handle} << 20; }
};

FakeKernel::FakeKernel() : st_(std::make_unique<State>()) {}
// Defined here because destroying the unique_ptr needs the complete State.
FakeKernel::~FakeKernel() = default;

int FakeKernel::OpenFiles() const {
    return static_cast<int>(st_->files.size());
}

int FakeKernel::Mappings() const {
    return static_cast<int>(st_->mappings.size());
}

int FakeKernel::Buffers() const {
    // Starts from what earlier closes swept away. A dumb buffer and its framebuffer count
    // separately, so a file closed with both still there leaves 2 in the result for good.
    int n = st_->orphans;
    for (const auto& [fd, f] : st_->files) n += static_cast<int>(f.handles.size() + f.fbs.size());
    return n;
}

int FakeKernel::Count(const std::string& name) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), name));
}

int FakeKernel::Open(const char* path, int) {
    // Recorded before the outcome is known, so a refused open counts too. The path is part of the
    // name, which lets a test ask for one card.
    calls.push_back(std::string("open ") + path);
    State::file f;
    f.path = path;
    if (auto it = cards.find(path); it != cards.end()) {
        if (it->second.openErr != 0) return fail(it->second.openErr);
        f.card = &it->second;
        State::card& c = st_->cards[path];
        // Seeded at the first open of the path. Framebuffers a test adds to the card's description
        // after that are not picked up.
        if (!c.fbsLoaded) {
            c.fbs.insert(f.card->fbs.begin(), f.card->fbs.end());
            c.fbsLoaded = true;
        }
    } else if (auto ft = files.find(path); ft != files.end()) {
        if (ft->second.openErr != 0) return fail(ft->second.openErr);
        f.sysfs = &ft->second;
    } else {
        return fail(ENOENT);
    }
    const int fd = st_->nextFD++;
    st_->files[fd] = std::move(f);
    return fd;
}

int FakeKernel::Close(int fd) {
    calls.push_back("close");
    auto it = st_->files.find(fd);
    if (it == st_->files.end()) return fail(EBADF);
    State::file& f = it->second;
    // Read first, because erasing the entry below ends the life of f. A closeErr is still reported
    // after everything was released: the descriptor is gone even when close fails.
    const int err = f.card != nullptr ? f.card->closeErr : 0;
    // Closing frees these as a kernel would, but they stay counted so that Buffers reveals what
    // the caller did not release itself.
    st_->orphans += static_cast<int>(f.handles.size() + f.fbs.size());
    if (f.card != nullptr) {
        State::card& c = st_->cards[f.path];
        // Master goes with the descriptor that held it, so the next opener can take it without a
        // DROP_MASTER.
        if (c.masterFD == fd) c.masterFD = -1;
        for (uint32_t id : f.fbs) c.fbs.erase(id);
    }
    st_->files.erase(it);
    return err != 0 ? fail(err) : 0;
}

ssize_t FakeKernel::Read(int fd, void* buf, size_t n) {
    auto it = st_->files.find(fd);
    if (it == st_->files.end() || it->second.sysfs == nullptr) return fail(EBADF);
    FakeFile& f = *it->second.sysfs;
    if (f.readErr != 0) return fail(f.readErr);
    // Content may have become shorter through Write since the last read, so the position is
    // limited to its end. With 10 bytes of content and n = 4, successive reads return 4, 4, 2 and
    // then 0 for the end.
    const size_t pos = std::min(it->second.readPos, f.content.size());
    const size_t k = std::min(n, f.content.size() - pos);
    std::memcpy(buf, f.content.data() + pos, k);
    it->second.readPos = pos + k;
    return static_cast<ssize_t>(k);
}

ssize_t FakeKernel::Write(int fd, const void* buf, size_t n) {
    auto it = st_->files.find(fd);
    if (it == st_->files.end() || it->second.sysfs == nullptr) return fail(EBADF);
    FakeFile& f = *it->second.sysfs;
    if (f.writeErr != 0) return fail(f.writeErr);
    // A write replaces the whole content wherever the reader stands, and `writes` keeps the
    // sequence of values for the test.
    f.content.assign(static_cast<const char*>(buf), n);
    f.writes.push_back(f.content);
    return static_cast<ssize_t>(n);
}

int FakeKernel::Ioctl(int fd, unsigned long request, void* arg) {
    calls.push_back(requestName(request));
    auto fit = st_->files.find(fd);
    if (fit == st_->files.end()) return fail(EBADF);
    State::file& f = fit->second;
    // Sysfs files and fences are open descriptors without a card, so they refuse ioctls with
    // ENOTTY rather than EBADF.
    if (f.card == nullptr) return fail(ENOTTY);
    FakeCard& card = *f.card;
    State::card& rt = st_->cards[f.path];

    auto connector = [&](uint32_t id) -> FakeConnector* {
        for (auto& c : card.connectors)
            if (c.id == id) return &c;
        return nullptr;
    };
    auto crtc = [&](uint32_t id) -> FakeCrtc* {
        for (auto& c : card.crtcs)
            if (c.id == id) return &c;
        return nullptr;
    };
    // Looks in this descriptor's handles, so a handle made through another descriptor is unknown
    // even on the same card.
    auto buffer = [&](uint32_t handle) -> State::Memory {
        auto it = f.handles.find(handle);
        return it == f.handles.end() ? nullptr : it->second;
    };
    auto newBuffer = [&](uint64_t size) {
        const uint32_t handle = st_->nextHandle++;
        // The memory starts zeroed and is really allocated, so callers limit the size where it
        // comes straight from the request.
        f.handles[handle] = std::make_shared<std::vector<uint8_t>>(size);
        return handle;
    };

    switch (request) {
        case kSetMaster:
            if (card.masterErr != 0) return fail(card.masterErr);
            // Asking again on the descriptor that is already master succeeds; another descriptor
            // gets EBUSY, which openCard reports as a busy card.
            if (rt.masterFD >= 0 && rt.masterFD != fd) return fail(EBUSY);
            rt.masterFD = fd;
            return 0;
        case kDropMaster:
            if (rt.masterFD != fd) return fail(EINVAL);
            rt.masterFD = -1;
            return 0;
        case kGetResources: {
            // A negative goodResources sets no limit. With 1, the first call succeeds and later
            // ones fail; refused calls do not advance the counter.
            if (card.goodResources >= 0 && rt.resourceCalls >= card.goodResources) return fail(EIO);
            rt.resourceCalls++;
            auto* res = static_cast<CardRes*>(arg);
            // Writes as many ids as there is room for and returns the full number. With room 0
            // nothing is written, so the pointer may be null, and that is how findOutput learns
            // the counts before it asks for ids.
            auto fill = [](uint64_t p, uint32_t room, const std::vector<uint32_t>& ids) {
                for (size_t i = 0; i < ids.size() && i < room; i++) ptr<uint32_t>(p)[i] = ids[i];
                return static_cast<uint32_t>(ids.size());
            };
            std::vector<uint32_t> crtcs, connectors, encoders;
            for (auto& c : card.crtcs) crtcs.push_back(c.id);
            for (auto& c : card.connectors) connectors.push_back(c.id);
            for (auto& e : card.encoders) encoders.push_back(e.id);
            const std::vector<uint32_t> fbs(rt.fbs.begin(), rt.fbs.end());
            res->countFbs = fill(res->fbIDPtr, res->countFbs, fbs);
            // Replaced after the fill, so just the reported count is false; the ids written are
            // the real ones.
            if (card.claimedFbs != 0) res->countFbs = static_cast<uint32_t>(card.claimedFbs);
            res->countCrtcs = fill(res->crtcIDPtr, res->countCrtcs, crtcs);
            res->countConnectors = fill(res->connectorIDPtr, res->countConnectors, connectors);
            res->countEncoders = fill(res->encoderIDPtr, res->countEncoders, encoders);
            if (card.claimedOutputs != 0) {
                res->countCrtcs = static_cast<uint32_t>(card.claimedOutputs);
                res->countConnectors = static_cast<uint32_t>(card.claimedOutputs);
            }
            return 0;
        }
        case kGetConnector: {
            auto* q = static_cast<GetConnector*>(arg);
            FakeConnector* c = connector(q->connectorID);
            if (c == nullptr) return fail(ENOENT);
            int& queries = rt.queries[c->id];
            if (c->goodQueries >= 0 && queries >= c->goodQueries) return fail(EIO);
            // `queries` holds the successful queries so far, so the late modes appear in the
            // second one, between a caller's count and its list. They join the card's description
            // for good.
            if (queries == 1) {
                c->modes.insert(c->modes.end(), c->lateModes.begin(), c->lateModes.end());
                c->lateModes.clear();
            }
            queries++;
            // As the kernel: a list is written only when all of it fits.
            const uint64_t modeCount = c->claimedModes != 0 ? c->claimedModes : c->modes.size();
            if (modeCount != 0 && q->countModes >= modeCount) {
                std::copy(c->modes.begin(), c->modes.end(), ptr<ModeInfo>(q->modesPtr));
            }
            // The full count is reported even when nothing was written; a caller sees from a count
            // above its own that the list was left unfilled.
            q->countModes = static_cast<uint32_t>(modeCount);
            // Encoders follow the same rule as modes: room for 2 out of 3 gets none of them, but
            // the count 3.
            if (!c->encoders.empty() && q->countEncoders >= c->encoders.size()) {
                std::copy(c->encoders.begin(), c->encoders.end(), ptr<uint32_t>(q->encodersPtr));
            }
            q->countEncoders = static_cast<uint32_t>(c->encoders.size());
            q->countProps = 0;
            q->encoderID = c->encoder;
            q->connection = 1;
            return 0;
        }
        case kGetEncoder: {
            auto* q = static_cast<GetEncoder*>(arg);
            for (auto& e : card.encoders) {
                if (e.id == q->encoderID) {
                    q->crtcID = e.crtc;
                    q->possibleCrtcs = e.possibleCrtcs;
                    return 0;
                }
            }
            return fail(ENOENT);
        }
        case kGetCrtc: {
            auto* q = static_cast<Crtc*>(arg);
            FakeCrtc* c = crtc(q->crtcID);
            if (c == nullptr) return fail(ENOENT);
            // The connector list is not filled in, as GETCRTC does not report it. Close therefore
            // supplies the connector itself when it restores.
            q->fbID = c->fb;
            q->x = c->x;
            q->y = c->y;
            q->modeValid = c->modeValid ? 1 : 0;
            q->mode = c->mode;
            return 0;
        }
        case kSetCrtc: {
            auto* q = static_cast<Crtc*>(arg);
            // Changing a CRTC needs master, so a caller has to restore the old configuration
            // before DROP_MASTER.
            if (rt.masterFD != fd) return fail(EACCES);
            FakeCrtc* c = crtc(q->crtcID);
            if (c == nullptr) return fail(ENOENT);
            if (card.refuseSetCrtc) return fail(EINVAL);
            // The framebuffer must be known to the card, either added through ADDFB or listed in
            // the card's own fbs, as the console's is. Id 0 passes without a lookup.
            if (q->fbID != 0 && rt.fbs.count(q->fbID) == 0) return fail(ENOENT);
            // Recorded after all checks, so setCrtcs holds accepted requests and its size is the
            // number of real changes.
            FakeSetCrtc rec;
            rec.crtc = q->crtcID;
            rec.fb = q->fbID;
            rec.x = q->x;
            rec.y = q->y;
            // Copied at once, since the pointer leads to a variable of the caller that is gone
            // after the call.
            rec.connectors.assign(ptr<uint32_t>(q->setConnectorsPtr),
                                  ptr<uint32_t>(q->setConnectorsPtr) + q->countConnectors);
            rec.modeValid = q->modeValid != 0;
            rec.mode = q->mode;
            setCrtcs.push_back(rec);
            c->fb = q->fbID;
            c->x = q->x;
            c->y = q->y;
            c->modeValid = rec.modeValid;
            c->mode = q->mode;
            return 0;
        }
        case kCreateDumb: {
            auto* q = static_cast<CreateDumb*>(arg);
            if (card.failCreateDumb || q->width == 0 || q->height == 0 || q->bpp != 32)
                return fail(EINVAL);
            // Rounds the row up to a multiple of 64 bytes: width 10 needs 40 bytes and gets 64,
            // while width 1024 needs 4096 and keeps it. Code that takes width * 4 for the pitch is
            // thus wrong on narrow modes.
            q->pitch = (q->width * 4 + 63) / 64 * 64;
            q->size = uint64_t{q->pitch} * q->height;
            q->handle = newBuffer(q->size);
            return 0;
        }
        case kMapDumb: {
            auto* q = static_cast<MapDumb*>(arg);
            if (card.failMapDumb) return fail(EINVAL);
            if (!buffer(q->handle)) return fail(ENOENT);
            // Nothing is mapped yet; Mmap finds the buffer again by this offset.
            q->offset = State::offsetOf(q->handle);
            return 0;
        }
        case kAddFB: {
            auto* q = static_cast<FBCmd*>(arg);
            if (card.failAddFB) return fail(EINVAL);
            if (!buffer(q->handle)) return fail(ENOENT);
            if (q->bpp != 32 || q->depth != 24 || q->pitch < q->width * 4) return fail(EINVAL);
            q->fbID = st_->nextFB++;
            // Entered twice: the card's set decides what SETCRTC and DIRTYFB accept, the
            // descriptor's set decides who may remove it and what disappears on close.
            rt.fbs.insert(q->fbID);
            f.fbs.insert(q->fbID);
            return 0;
        }
        case kRmFB: {
            const uint32_t id = *static_cast<uint32_t*>(arg);
            // A descriptor can remove just the framebuffers it added, so the console's is out of
            // its reach.
            if (f.fbs.erase(id) == 0) return fail(ENOENT);
            rt.fbs.erase(id);
            // As the kernel: a CRTC that showed it goes dark.
            for (auto& c : card.crtcs) {
                if (c.fb == id) {
                    c.fb = 0;
                    c.modeValid = false;
                }
            }
            return 0;
        }
        case kDestroyDumb:
            // Drops the handle's reference. A mapping still open keeps the bytes alive.
            if (f.handles.erase(static_cast<DestroyDumb*>(arg)->handle) == 0) return fail(ENOENT);
            return 0;
        case kDirtyFB: {
            auto* q = static_cast<FBDirtyCmd*>(arg);
            if (rt.fbs.count(q->fbID) == 0) return fail(ENOENT);
            FakeDirty d;
            d.fb = q->fbID;
            // With numClips 0 the pointer may be null and the list stays empty, which the
            // DirtyRect test reads as the whole buffer.
            d.clips.assign(ptr<ClipRect>(q->clipsPtr), ptr<ClipRect>(q->clipsPtr) + q->numClips);
            dirties.push_back(d);
            return 0;
        }
        case kVersion: {
            auto* q = static_cast<Version*>(arg);
            // Without a buffer the call just reports the length, so a caller can size one and ask
            // again. The copy stops at the caller's nameLen and adds no terminator.
            if (q->name != 0) {
                std::memcpy(ptr<char>(q->name), card.driver.data(),
                            std::min<uint64_t>(q->nameLen, card.driver.size()));
            }
            q->nameLen = card.claimedNameLen != 0 ? card.claimedNameLen : card.driver.size();
            return 0;
        }
        default:
            break;
    }

    // A card without GEM refuses the remaining requests like unknown ones.
    if (!card.gem) return fail(EINVAL);
    switch (request) {
        case kI915GetParam: {
            auto* q = static_cast<I915GetParam*>(arg);
            // Parameters the test did not list are refused. The value of a listed one goes through
            // the caller's pointer to an int, not into the record itself.
            auto it = card.params.find(q->param);
            if (it == card.params.end()) return fail(EINVAL);
            *ptr<int>(q->value) = it->second;
            return 0;
        }
        case kI915GemCreate: {
            auto* q = static_cast<I915GemCreate*>(arg);
            // newBuffer takes the size from the host's memory, so 0 and anything above 1 GiB are
            // refused first.
            if (q->size == 0 || q->size > (uint64_t{1} << 30)) return fail(EINVAL);
            q->handle = newBuffer(q->size);
            return 0;
        }
        case kI915GemMmapOffset: {
            auto* q = static_cast<I915GemMmapOffset*>(arg);
            if (!buffer(q->handle) || q->flags != 2) return fail(EINVAL);
            q->offset = State::offsetOf(q->handle);
            return 0;
        }
        case kGemClose:
            // GEM objects and dumb buffers share one handle table; the two requests differ in the
            // error for an unknown handle, EINVAL here and ENOENT for DESTROY_DUMB.
            if (f.handles.erase(static_cast<GemClose*>(arg)->handle) == 0) return fail(EINVAL);
            return 0;
        case kI915GemContextCreate: {
            if (card.failContext) return fail(ENODEV);
            auto* q = static_cast<I915ContextCreate*>(arg);
            q->ctxID = st_->nextCtx++;
            // Remembered per descriptor, so a submission through another descriptor cannot use
            // this context.
            f.contexts.insert(q->ctxID);
            return 0;
        }
        case kI915GemExecBuffer2WR: {
            auto* eb = static_cast<ExecBuffer2*>(arg);
            // Bounds the copy of the object list below and guarantees a last object, which is
            // taken as the batch.
            if (eb->bufferCount == 0 || eb->bufferCount > 16) return fail(EINVAL);
            // The low 32 bits carry the context id; 0 skips the lookup.
            const uint32_t ctx = static_cast<uint32_t>(eb->rsvd1);
            if (ctx != 0 && f.contexts.count(ctx) == 0) return fail(ENOENT);
            FakeExec ex;
            // The ring is the low six bits of the flags: 0x20003 selects ring 3 and, through
            // kFenceOut, also asks for a fence.
            ex.ring = eb->flags & 0x3f;
            ex.flags = eb->flags;
            ex.batchLen = eb->batchLen;
            ex.ctx = ctx;
            ex.objects.assign(ptr<ExecObject2>(eb->buffersPtr),
                              ptr<ExecObject2>(eb->buffersPtr) + eb->bufferCount);
            // Recorded before the handles and the ring are checked, so execs also contains
            // submissions that were then refused.
            execs.push_back(ex);
            for (const auto& o : ex.objects)
                if (!buffer(o.handle)) return fail(ENOENT);
            // A judge set by the test decides alone and returns 0 or an errno value. Without one,
            // a ring has to be listed in card.rings.
            const int err = card.judge ? card.judge(ex) : (card.rings.count(ex.ring) ? 0 : EINVAL);
            if (err != 0) return fail(err);
            State::Memory batch = buffer(ex.objects.back().handle);
            // A batch shorter than the 12 words leaves the rest at 0, so the reads below stay
            // within the array.
            uint32_t words[12] = {};
            std::memcpy(words, batch->data(), std::min(sizeof words, batch->size()));
            if (words[0] == kBlitCommand) {
                // Resolves an address in the command to the object submitted with exactly that
                // offset. An address inside an object does not match and ends in EFAULT.
                auto at = [&](uint64_t address) -> State::Memory {
                    for (const auto& o : ex.objects)
                        if (o.offset == address) return buffer(o.handle);
                    return nullptr;
                };
                State::Memory dst = at(words[4] | uint64_t{words[5]} << 32);
                State::Memory src = at(words[8] | uint64_t{words[9]} << 32);
                if (!dst || !src) return fail(EFAULT);
                const uint32_t dstPitch = words[1] & 0xffff, srcPitch = words[7];
                // Copies a fixed 16 rows of 64 bytes from the start of the source to the start of
                // the destination. Both must hold 15 * pitch + 64 bytes, which is 1024 at a pitch
                // of 64.
                for (uint32_t row = 0; row < 16; row++)
                    std::memcpy(dst->data() + row * dstPitch, src->data() + row * srcPitch, 64);
                // Inverts one byte of the result, so a test can check that a faulty copy is
                // noticed. A negative index leaves the copy as it is.
                if (card.blitWrongByte >= 0) (*dst)[card.blitWrongByte] ^= 0xFF;
            }
            if ((eb->flags & kFenceOut) != 0) {
                // The fence is an open file of its own: the caller has to close it, or OpenFiles
                // keeps counting it. Adding it leaves f valid, because std::map does not move its
                // other entries.
                State::file fence;
                fence.fenceOf = &card;
                const int fenceFD = st_->nextFD++;
                st_->files[fenceFD] = std::move(fence);
                // The descriptor travels in the upper half: for descriptor 1003 the caller finds
                // rsvd2 >> 32 equal to 1003.
                eb->rsvd2 = uint64_t(uint32_t(fenceFD)) << 32;
            }
            return 0;
        }
        default:
            return fail(EINVAL);
    }
}

void* FakeKernel::Mmap(size_t length, int, int, int fd, off_t offset) {
    calls.push_back("mmap");
    auto fit = st_->files.find(fd);
    if (fit == st_->files.end() || fit->second.card == nullptr) {
        errno = EBADF;
        return MAP_FAILED;
    }
    State::file& f = fit->second;
    if (f.card->failMmap) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    for (const auto& [handle, mem] : f.handles) {
        if (State::offsetOf(handle) == static_cast<uint64_t>(offset)) {
            // A length of 0 or beyond the buffer leaves the loop and ends in EINVAL; a shorter one
            // is allowed.
            if (length == 0 || length > mem->size()) break;
            // The caller gets the buffer's own bytes, so a copy done by a submission is visible
            // through the mapping at once. Entries are keyed by address: mapping the same buffer
            // again replaces the entry instead of adding one.
            st_->mappings[mem->data()] = State::mapping{length, mem, f.card};
            return mem->data();
        }
    }
    errno = EINVAL;
    return MAP_FAILED;
}

int FakeKernel::Munmap(void* addr, size_t length) {
    calls.push_back("munmap");
    auto it = st_->mappings.find(addr);
    // The length has to be the one given to Mmap; unmapping a part is refused and leaves the
    // mapping counted.
    if (it == st_->mappings.end() || it->second.length != length) return fail(EINVAL);
    st_->mappings.erase(it);
    return 0;
}

int FakeKernel::Poll(pollfd* fds, nfds_t n, int timeoutMs) {
    calls.push_back("poll");
    // Kept for tests to check the timeout passed. The fake itself does not wait: a Timeout fence
    // returns 0 immediately.
    pollTimeouts.push_back(timeoutMs);
    if (n != 1) return fail(EINVAL);
    auto it = st_->files.find(fds[0].fd);
    if (it == st_->files.end() || it->second.fenceOf == nullptr) return fail(EBADF);
    // Takes the number of earlier polls of this fence. An interrupted fence thus fails with EINTR
    // at poll 0 and is signalled from the next one on, which a caller reaches by retrying.
    const int polls = it->second.polls++;
    switch (it->second.fenceOf->fence) {
        case FakeFence::Timeout:
            return 0;
        case FakeFence::Error:
            return fail(ENOMEM);
        case FakeFence::InterruptedThenSignalled:
            if (polls == 0) return fail(EINTR);
            break;
        case FakeFence::Signalled:
            break;
    }
    fds[0].revents = POLLIN;
    return 1;
}

int FakeKernel::Syslog(int action, char* buf, int len) {
    calls.push_back("syslog");
    if (action != 3) return fail(EINVAL);
    if (syslogErr != 0) return fail(syslogErr);
    // Copies at most len bytes and returns how many; no terminator is added, so the caller has to
    // go by the return value.
    const size_t k = std::min(log.size(), static_cast<size_t>(len));
    std::memcpy(buf, log.data(), k);
    return static_cast<int>(k);
}

void FakeKernel::SyncMapping(void* addr, size_t length) {
    auto it = st_->mappings.find(addr);
    // On a card with ignoresWrites the mapped bytes are zeroed, as if the processor's writes had
    // not arrived, so reading them back gives 0. An address that is not mapped is left alone.
    if (it != st_->mappings.end() && it->second.card->ignoresWrites) std::memset(addr, 0, length);
}

namespace {

// The request numbers are the kernel's: a record of the wrong size gives another number,
// which a real card refuses.
TEST(KernelRequests, AreTheKernels) {
    // In the common Linux layout a number holds direction, record size, type and request.
    // GETENCODER's 0xc01464a6 reads as both directions, 0x14 = 20 bytes, type 0x64 and request
    // 0xa6. A field added to that record would change the size part, and the comparison would
    // fail.
    struct {
        const char* name;
        unsigned long got, want;
    } cases[] = {
        {"SET_MASTER", kSetMaster, 0x641e},
        {"DROP_MASTER", kDropMaster, 0x641f},
        {"VERSION", kVersion, 0xc0406400},
        {"GEM_CLOSE", kGemClose, 0x40086409},
        {"GETRESOURCES", kGetResources, 0xc04064a0},
        {"GETCRTC", kGetCrtc, 0xc06864a1},
        {"SETCRTC", kSetCrtc, 0xc06864a2},
        {"GETENCODER", kGetEncoder, 0xc01464a6},
        {"GETCONNECTOR", kGetConnector, 0xc05064a7},
        {"ADDFB", kAddFB, 0xc01c64ae},
        {"RMFB", kRmFB, 0xc00464af},
        {"DIRTYFB", kDirtyFB, 0xc01864b1},
        {"CREATE_DUMB", kCreateDumb, 0xc02064b2},
        {"MAP_DUMB", kMapDumb, 0xc01064b3},
        {"DESTROY_DUMB", kDestroyDumb, 0xc00464b4},
        {"I915_GETPARAM", kI915GetParam, 0xc0106446},
        {"I915_GEM_CREATE", kI915GemCreate, 0xc010645b},
        {"I915_GEM_MMAP_OFFSET", kI915GemMmapOffset, 0xc0206464},
        {"I915_GEM_EXECBUFFER2_WR", kI915GemExecBuffer2WR, 0xc0406469},
        {"I915_GEM_CONTEXT_CREATE", kI915GemContextCreate, 0xc008646d},
    };
    // EXPECT rather than ASSERT, so one run lists all the numbers that differ, each with its name.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

}  // namespace

}  // namespace zelko::drm::internal
