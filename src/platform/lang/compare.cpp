/*
 * Compares values by tag first: equality picks the payload the shared tag names, while order knows
 * only bytes for two strings and floats for the rest.
 */
#include "platform/lang/compare.h"

namespace zelko::lang {

bool ValEqual(const Value& a, const Value& b) {
    if (a.Type == b.Type) {
        switch (a.Type) {
            case TypeNil:
                return true;
            case TypeInt:
                return a.Int == b.Int;
            case TypeFloat:
                return a.Float == b.Float;
            case TypeBool:
                return a.Bool == b.Bool;
            case TypeString:
                return a.Str == b.Str;
            default:
                return false;
        }
    }
    const bool aNum = a.Type == TypeInt || a.Type == TypeFloat;
    const bool bNum = b.Type == TypeInt || b.Type == TypeFloat;
    // A float cannot hold each int beyond 2^53, so the int 9007199254740993 equals the float
    // 9007199254740992.
    return aNum && bNum && a.ToFloat() == b.ToFloat();
}

bool ValLess(const Value& a, const Value& b) {
    if (a.Type == TypeString && b.Type == TypeString) return a.Str < b.Str;
    return a.ToFloat() < b.ToFloat();
}

}  // namespace zelko::lang
