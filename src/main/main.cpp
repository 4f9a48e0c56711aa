// The entry of tarmun: the role of this process comes from its environment and process id.

#include "core/system/system.h"

int main(int argc, char** argv) {
    return zelko::system::Main(argc, argv);
}
