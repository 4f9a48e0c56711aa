// Stand-ins for functions of the package's other parts that are not on main yet; each goes
// as soon as the real one lands.

#include <string>
#include <string_view>

namespace zelko::brol {
bool MentionsKey(std::string_view text) {
    std::string t(text);
    for (size_t at; (at = t.find("/./")) != std::string::npos;) t.replace(at, 3, "/");
    for (size_t at; (at = t.find("//")) != std::string::npos;) t.replace(at, 2, "/");
    for (const char* s :
         {"etc/dezaru", "etc/brol", "apikey", ".zelko", "ssh_host_key", "wifi.json"})
        if (t.find(s) != std::string::npos) return true;
    return false;
}
}  // namespace zelko::brol
