#include "core/svc/devmgr/client.h"

#include <string>
#include <utility>

#include "base/json.h"

namespace zelko::svc {

namespace {

constexpr std::string_view kService = "devmgr";

// The records of a result's array, each decoded as far as it goes.
template <typename T>
std::vector<T> records(const Msg& reply) {
    std::vector<T> out;
    auto parsed = base::json::Parse(reply.Data.str());
    if (!parsed.ok() || !parsed.value().IsArray()) return out;
    for (const base::json::Value& item : parsed.value().Items()) {
        T rec;
        (void)base::json::Decode(item, rec);
        out.push_back(std::move(rec));
    }
    return out;
}

}  // namespace

base::Result<Msg> DevMgrClient::exchange(Msg req) {
    CallResult r = caller_.Call(kService, std::move(req));
    TRY(callOutcome(r));
    return std::move(r.reply);
}

base::Result<std::vector<DevInfo>> DevMgrClient::Devices() {
    return records<DevInfo>(TRY(exchange(request(ops::devmgr::kDevices))));
}

base::Result<std::vector<SensorInfo>> DevMgrClient::Sensors() {
    return records<SensorInfo>(TRY(exchange(request(ops::devmgr::kSensors))));
}

base::Result<std::vector<IRQInfo>> DevMgrClient::IRQs() {
    return records<IRQInfo>(TRY(exchange(request(ops::devmgr::kIRQs))));
}

base::Result<std::vector<PCIDev>> DevMgrClient::PCI() {
    return records<PCIDev>(TRY(exchange(request(ops::devmgr::kPCI))));
}

base::Result<DevInfo> DevMgrClient::Device(std::string_view name) {
    return callFor<DevInfo>(caller_, kService, request(ops::devmgr::kDevice, std::string(name)));
}

base::Result<portValue> DevMgrClient::PortRead(uint16_t port) {
    Msg reply = TRY(exchange(request(ops::devmgr::kPortRead, port)));
    portValue got;
    (void)base::json::Unmarshal(reply.Data.str(), got);
    return got;
}

base::Result<void> DevMgrClient::PortWrite(uint16_t port, uint8_t value) {
    return callStatus(caller_, kService, request(ops::devmgr::kPortWrite, portValue{port, value}));
}

}  // namespace zelko::svc
