// The world's save and restore. Writing means several synced files, which may take tens of
// milliseconds on a slow disk, so the frame only copies the world (24 KiB) and hands the
// copy to the saver task; the outcome is taken in at a later step.

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "apps/kivsave/kivsave.h"
#include "apps/virividi/internal/craft.h"
#include "storage/objstore/store.h"

namespace zelko::virividi::internal {

base::Result<kivsave::Store> craftStore() {
    std::string folder = TRY(kivsave::PrivateSaveFolder());
    return kivsave::New(objstore::NewFS(std::move(folder)), std::string(kSaveBucket));
}

craftSaveData craftApp::snapshot() const {
    craftSaveData d;
    d.Version = 1;
    d.World.resize(kWorldBytes);
    std::memcpy(d.World.data(), world.data(), kWorldBytes);
    d.PX = px;
    d.PY = py;
    d.HP = hp;
    d.Sel = sel;
    return d;
}

saveOutcome writeSave(const StoreMaker& store, const craftSaveData& data) {
    saveOutcome o;
    auto s = store();
    if (!s.ok()) {
        o.err = s.error().Message();
    } else if (auto r = s->Save(kSaveKey, data); !r.ok()) {
        o.err = r.error().Message();
    } else if (auto t = s->TrimHistory(kHistoryKept, base::Now()); !t.ok()) {
        o.trimErr = t.error().Message();
    }
    return o;
}

void craftApp::take(const saveOutcome& o) {
    if (!o.err.empty()) {
        saveMsg = "save failed: " + o.err;
        // The changes are still not on disk: the world stays changed, so the save is tried
        // again two seconds after this attempt.
        worldDirty = true;
    } else if (!o.trimErr.empty()) {
        saveMsg = "save history trim failed: " + o.trimErr;
    } else {
        saveMsg.clear();
    }
}

void craftApp::save(bool force) {
    while (inFlight_ > 0) {
        base::Received<saveOutcome> r = done_->RecvFor(base::Duration(0));
        if (!r.ok()) break;
        inFlight_--;
        take(*r.value);
    }
    const base::MonoTime t = now_();
    if (!force && (!worldDirty || t - lastSave < kSaveEvery || inFlight_ > 0)) return;
    // At most two saves in flight (both queues then have room, so neither side blocks on
    // the other): a forced save waits for the older one.
    while (inFlight_ >= 2) {
        std::optional<saveOutcome> o = done_->Recv();
        if (!o) break;
        inFlight_--;
        take(*o);
    }
    craftSaveData data = snapshot();
    lastSave = t;
    worldDirty = false;
    writes++;
    if (saver_.Running() && !saver_.Done()) {
        if (jobs_->Send(std::move(data)).ok()) {
            inFlight_++;
            return;
        }
        data = snapshot();  // the closed queue dropped the copy
    }
    // No saver task: the save is written here.
    take(writeSave(store_, data));
}

void craftApp::waitSaves() {
    while (inFlight_ > 0) {
        std::optional<saveOutcome> o = done_->Recv();
        if (!o) break;
        inFlight_--;
        take(*o);
    }
}

bool craftApp::load() {
    auto s = store_();
    if (!s.ok()) return false;
    craftSaveData d;
    if (!s->Load(kSaveKey, d).ok()) return false;
    if (d.Version != 1 || d.World.size() != kWorldBytes) return false;
    std::memcpy(world.data(), d.World.data(), kWorldBytes);
    // A position from the file is held inside the world, where the physics step expects it.
    px = std::clamp(d.PX, 0.0, kWorldW - kPlayerW);
    py = std::clamp(d.PY, 0.0, kWorldH - kPlayerH);
    if (d.HP > 0 && d.HP <= hpMax) hp = static_cast<int>(d.HP);
    if (d.Sel >= 0 && d.Sel < kSlots) sel = static_cast<int>(d.Sel);
    return true;
}

}  // namespace zelko::virividi::internal
