#pragma once

// The Vietnamese input methods: the keys of a word typed on a plain keyboard, in the Telex
// or the VNI convention, converted to the Vietnamese text they stand for.

#include <string>
#include <string_view>

namespace zelko::ime {

// Each function is pure: the whole typed text in, the converted UTF-8 text out, nothing kept
// between calls (an editor re-converts the raw keys of the word after every key). Marked and
// toned letters come out precomposed. Bytes that are not valid UTF-8 are no letters: each
// passes through unchanged and in order, as a piece of its own (a key consumed between two
// of them leaves them side by side).

// The word typed in Telex: aa ee oo for â ê ô, aw ow uw (or a lone w) for ă ơ ư, dd for đ,
// and the tone keys s f r x j (z drops a pending tone).
std::string Telex(std::string_view word);
// The word typed in VNI: 6 7 8 9 for circumflex, horn, breve and stroke, 1 to 5 for the
// tones, 0 to drop a pending tone.
std::string VNI(std::string_view word);

// The line cut at every single space, each piece converted as a word, and joined again with
// single spaces, so runs of spaces survive.
std::string TelexLine(std::string_view line);
std::string VNILine(std::string_view line);

}  // namespace zelko::ime
