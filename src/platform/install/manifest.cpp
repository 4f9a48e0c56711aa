#include "platform/install/manifest.h"

#include "base/file.h"
#include "base/fmt.h"
#include "base/time.h"

namespace zelko::install {

namespace {

// Manifests are a few hundred bytes; anything much larger is not one.
constexpr size_t kMaxManifestBytes = 1u << 20;

base::Error invalid(std::string text) {
    return base::Error::New(std::move(text), base::ErrorCode::InvalidArgument);
}

}  // namespace

void EncodeJSON(base::json::Writer& w, const LBARange& r) {
    w.BeginArray();
    w.Uint(r.First);
    w.Uint(r.Last);
    w.EndArray();
}

base::Result<void> DecodeJSON(const base::json::Value& v, LBARange& r) {
    std::vector<uint64_t> numbers;
    TRY(base::json::Decode(v, numbers));
    // As a fixed array of two: missing elements stay 0, extra ones are dropped.
    r.First = numbers.size() > 0 ? numbers[0] : 0;
    r.Last = numbers.size() > 1 ? numbers[1] : 0;
    return {};
}

Manifest NewManifest(uint64_t espFirst, uint64_t espLast, uint64_t dataFirst, uint64_t dataLast,
                     std::string version) {
    Manifest m;
    m.Schema = 1;
    m.Layout = kLayout;
    m.InstalledAt = base::FormatRFC3339(base::Now());
    m.ESPLBA = {espFirst, espLast};
    m.DataLBA = {dataFirst, dataFirst != 0 ? dataLast : 0};
    m.ZelkoVersion = std::move(version);
    return m;
}

base::Result<void> Manifest::Validate() const {
    if (Schema != 1) return invalid(base::Sprintf("unsupported install schema %d", Schema));
    if (Layout != kLayout) return invalid(base::Sprintf("unsupported layout %q", Layout));
    if (ESPLBA.First == 0 || ESPLBA.Last < ESPLBA.First) return invalid("invalid esp_lba");
    if (DataLBA.Last != 0 && DataLBA.Last < DataLBA.First) return invalid("invalid data_lba");
    return {};
}

base::Result<std::string> Manifest::MarshalJSON() const {
    return base::json::MarshalIndent(*this, "", "  ");
}

base::Result<Manifest> ParseManifest(std::string_view json) {
    return base::json::Unmarshal<Manifest>(json);
}

base::Result<void> ValidateManifest(const std::string& path) {
    std::string bytes = TRY(base::ReadFile(path, kMaxManifestBytes));
    Manifest m = TRY(ParseManifest(bytes));
    return m.Validate();
}

}  // namespace zelko::install
