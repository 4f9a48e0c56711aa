// The entry of tarmun: the role of this process comes from its environment and process id.

#include "core/system/system.h"
#include "media/webp/webp.h"

int main(int argc, char** argv) {
    zelko::webp::Register();
    return zelko::system::Main(argc, argv);
}
