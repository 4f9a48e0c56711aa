// base wraps the standard library's locks: allowed here only.
#include <mutex>

class Mutex {
    std::mutex mu_;
};
