// The library's set-up and the Object constructor.

#include "web/js/lib.h"
#include "web/js/vm.h"

namespace zelko::js {

void VM::installStdlib() {
    installObjectCtor(*this);
    installArrayCtor(*this);
    installNumber(*this);
    installMath(*this);
    installStringCtor(*this);
    installErrors(*this);
    installCollectionCtors(*this);
    installGlobalFns(*this);
    installJSON(*this);
}

void installObjectCtor(VM&) {}

}  // namespace zelko::js
