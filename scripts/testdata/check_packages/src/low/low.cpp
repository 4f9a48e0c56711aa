/*
 * Low returns whatever High gives, so low depends on high.
 */
#include "high/high.h"

int Low() {
    return High();
}
