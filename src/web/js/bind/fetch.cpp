#include "web/js/bind/fetch.h"

#include <utility>
#include <vector>

#include "base/fmt.h"
#include "base/strconv.h"

#include "web/js/convert.h"
#include "web/js/json.h"
#include "web/js/lib.h"
#include "web/js/vm.h"

namespace zelko::js {

namespace {

// A plain {"name", "message"} object without prototype link.
Value errorObject(VM& vm, std::string_view name, std::string_view message) {
    Ref<Object> e = vm.heap().New<Object>();
    e->Set("name", Value::String(name));
    e->Set("message", Value::String(message));
    return Value(e);
}

Value settled(VM& vm, promiseVal::State state, Value v) {
    Ref<promiseVal> p = vm.newPromise();
    vm.settle(*p, state, std::move(v));
    return Value(p);
}

Value rejected(VM& vm, std::string_view name, std::string_view message) {
    return settled(vm, promiseVal::State::kRejected, errorObject(vm, name, message));
}

// The script's response object. The response is kept whole (its body included); the "text"
// and "json" functions read from it keep the object alive through a value the collector
// sees, so the body counts against the page's heap for as long as anything can read it.
class respBinding final : public PropObject {
  public:
    respBinding(VM& vm, fetch::Response resp) : vm_(vm), resp_(std::move(resp)) {}

    std::pair<Value, bool> GetProp(std::string_view name) override {
        if (name == "ok") return {Value::Bool(resp_.Status >= 200 && resp_.Status <= 299), true};
        if (name == "status") return {Value::Num(resp_.Status), true};
        if (name == "statusText") return {Value::String(resp_.StatusText), true};
        if (name == "url") return {Value::String(resp_.FinalURL), true};
        if (name == "text") {
            return {reader([](VM& vm, const fetch::Response& r) {
                        return settled(vm, promiseVal::State::kFulfilled, Value::String(r.Body));
                    }),
                    true};
        }
        if (name == "json") return {reader(parsed), true};
        return {Value(), false};
    }

    size_t ExternalBytes() const override {
        return resp_.Body.size() + resp_.StatusText.size() + resp_.FinalURL.size();
    }

    bool SetProp(std::string_view, Value) override { return false; }

  private:
    // A function of the response that keeps this object alive while it exists.
    Value reader(Value (*read)(VM&, const fetch::Response&)) {
        VM* vm = &vm_;
        const fetch::Response* resp = &resp_;
        return Value(
            NewBoundNative(vm_.heap(), {Value(Ref<PropObject>(this))},
                           [vm, resp, read](std::span<Value>, Args) { return read(*vm, *resp); }));
    }

    // The first JSON value of the body, as JSON.parse makes it; a body that does not begin
    // with one rejects with the decoder's text.
    static Value parsed(VM& vm, const fetch::Response& resp) {
        auto v = decodeJSON(vm.heap(), resp.Body);
        if (!v.ok()) return rejected(vm, "SyntaxError", v.error().Message());
        return settled(vm, promiseVal::State::kFulfilled, std::move(v).value());
    }

    VM& vm_;
    const fetch::Response resp_;
};

// The request that "fetch" (resource, options) describes.
struct request {
    std::string method = "GET";
    std::string url;
    std::map<std::string, std::string> headers;
    std::string body;
};

request readRequest(Args args) {
    request r;
    r.url = toStr(first(args));
    const Object* opts = argAt(args, 1).as<Object>();
    if (opts == nullptr) return r;
    // A key that is present counts even when it holds undefined.
    if (const Value* m = opts->Find("method")) r.method = toStr(*m);
    if (const Value* b = opts->Find("body")) r.body = toStr(*b);
    if (const Value* h = opts->Find("headers")) {
        if (const Object* hs = h->as<Object>()) {
            for (const Str& k : ownKeys(*hs))
                r.headers[std::string(k.view())] = toStr(hs->Get(k.view()));
        }
    }
    return r;
}

// An answer from another origin than the page's is the page's to read only when it says so:
// one Access-Control-Allow-Origin naming the page's origin, or "*" (the request went without
// cookies, so "*" gives away nothing that was the user's).
base::Result<fetch::Response> readable(fetch::Response resp, std::string_view url,
                                       const std::string& pageOrigin) {
    if (!resp.CrossOrigin) return resp;
    const std::vector<std::string>* allow = nullptr;
    if (resp.Header != nullptr) {
        auto it = resp.Header->find("Access-Control-Allow-Origin");
        if (it != resp.Header->end()) allow = &it->second;
    }
    if (allow != nullptr && allow->size() == 1) {
        const std::string_view value = base::strconv::TrimSpace(allow->front());
        // An opaque origin ("null") is named by no answer.
        if (value == "*" || (value == pageOrigin && pageOrigin != "null")) return resp;
    }
    return base::Error::New(base::Sprintf("fetch: %s: the answer from %s does not allow %s to "
                                          "read it",
                                          url, fetch::OriginOf(resp.FinalURL), pageOrigin),
                            base::ErrorCode::PermissionDenied);
}

}  // namespace

Requester PageRequester(std::shared_ptr<fetch::Session> session, std::string pageURL) {
    const fetch::Origin origin{std::move(pageURL), fetch::Credentials::SameOrigin};
    return [session = std::move(session), origin](
               std::string_view method, std::string_view url,
               const std::map<std::string, std::string>& headers,
               std::string_view body) -> base::Result<fetch::Response> {
        auto resp = session ? session->Do(method, url, headers, body, origin)
                            : fetch::Do(method, url, headers, body, origin);
        if (!resp.ok()) return resp;
        return readable(std::move(resp).value(), url, fetch::OriginOf(origin.page));
    };
}

Value fetchFn(VM& vm, Requester request) {
    VM* vmp = &vm;
    return Value(NewNative(vm.heap(), [vmp, request = std::move(request)](Args args) {
        VM& vm = *vmp;
        if (args.empty()) return rejected(vm, "TypeError", "fetch: missing url");
        const struct request r = readRequest(args);
        auto resp = request(r.method, r.url, r.headers, r.body);
        if (!resp.ok()) return rejected(vm, "TypeError", resp.error().Message());
        Ref<respBinding> b = vm.heap().New<respBinding>(vm, std::move(resp).value());
        return settled(vm, promiseVal::State::kFulfilled, Value(b));
    }));
}

}  // namespace zelko::js
