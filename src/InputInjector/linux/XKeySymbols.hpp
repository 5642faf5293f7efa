#pragma once

#include <X11/X.h>

#include <cstdint>
#include <optional>

#include "InputInjector/InjectorTypes.hpp"

namespace vemora {

// The keysym of a virtual key code (the Mac's numbering, which the phone's key table
// produces); none for a code the table does not produce. The modifier codes 56, 59,
// 58 and 55 are the left Shift, Control, Alt and Super keys.
std::optional<KeySym> keysymForKeyCode(std::uint16_t code);

KeySym keysymForMediaKey(MediaKey key);

// X's button number: 1 left, 2 middle, 3 right, 8 back, 9 forward.
unsigned int buttonNumber(MouseButton button);

// The keysym that types `character`: Latin-1 has keysyms of the same value, a line
// break is Return and a tab is Tab, everything else is a Unicode keysym.
KeySym keysymForCharacter(char32_t character);
// Whether keysymForCharacter gives `keysym` for some character.
bool isCharacterKeysym(KeySym keysym);

}  // namespace vemora
