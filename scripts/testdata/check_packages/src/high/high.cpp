/*
 * Defines High as the constant 1, which Low passes on.
 */
#include "high/high.h"

int High() {
    return 1;
}
