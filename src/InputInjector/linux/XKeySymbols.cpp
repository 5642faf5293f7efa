#include "InputInjector/linux/XKeySymbols.hpp"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <unordered_map>

namespace vemora {

std::optional<KeySym> keysymForKeyCode(std::uint16_t code) {
  static const std::unordered_map<std::uint16_t, KeySym> table = {
      {0, XK_a},
      {11, XK_b},
      {8, XK_c},
      {2, XK_d},
      {14, XK_e},
      {3, XK_f},
      {5, XK_g},
      {4, XK_h},
      {34, XK_i},
      {38, XK_j},
      {40, XK_k},
      {37, XK_l},
      {46, XK_m},
      {45, XK_n},
      {31, XK_o},
      {35, XK_p},
      {12, XK_q},
      {15, XK_r},
      {1, XK_s},
      {17, XK_t},
      {32, XK_u},
      {9, XK_v},
      {13, XK_w},
      {7, XK_x},
      {16, XK_y},
      {6, XK_z},
      {18, XK_1},
      {19, XK_2},
      {20, XK_3},
      {21, XK_4},
      {23, XK_5},
      {22, XK_6},
      {26, XK_7},
      {28, XK_8},
      {25, XK_9},
      {29, XK_0},

      {36, XK_Return},
      {53, XK_Escape},
      {51, XK_BackSpace},
      {48, XK_Tab},
      {49, XK_space},
      {27, XK_minus},
      {24, XK_equal},
      {33, XK_bracketleft},
      {30, XK_bracketright},
      {42, XK_backslash},
      {41, XK_semicolon},
      {39, XK_apostrophe},
      {50, XK_grave},
      {43, XK_comma},
      {47, XK_period},
      {44, XK_slash},
      {57, XK_Caps_Lock},

      {122, XK_F1},
      {120, XK_F2},
      {99, XK_F3},
      {118, XK_F4},
      {96, XK_F5},
      {97, XK_F6},
      {98, XK_F7},
      {100, XK_F8},
      {101, XK_F9},
      {109, XK_F10},
      {103, XK_F11},
      {111, XK_F12},

      {115, XK_Home},
      {116, XK_Prior},
      {117, XK_Delete},
      {119, XK_End},
      {121, XK_Next},
      {124, XK_Right},
      {123, XK_Left},
      {125, XK_Down},
      {126, XK_Up},

      {56, XK_Shift_L},
      {59, XK_Control_L},
      {58, XK_Alt_L},
      {55, XK_Super_L},
  };
  auto found = table.find(code);
  if (found == table.end()) return std::nullopt;
  return found->second;
}

KeySym keysymForMediaKey(MediaKey key) {
  switch (key) {
    case MediaKey::PlayPause:
      return XF86XK_AudioPlay;
    case MediaKey::Stop:
      return XF86XK_AudioStop;
    case MediaKey::NextTrack:
      return XF86XK_AudioNext;
    case MediaKey::PrevTrack:
      return XF86XK_AudioPrev;
    case MediaKey::VolumeUp:
      return XF86XK_AudioRaiseVolume;
    case MediaKey::VolumeDown:
      return XF86XK_AudioLowerVolume;
    case MediaKey::VolumeMute:
      return XF86XK_AudioMute;
  }
  return NoSymbol;
}

unsigned int buttonNumber(MouseButton button) {
  switch (button) {
    case MouseButton::Left:
      return 1;
    case MouseButton::Middle:
      return 2;
    case MouseButton::Right:
      return 3;
    case MouseButton::Back:
      return 8;
    case MouseButton::Forward:
      return 9;
  }
  return 1;
}

KeySym keysymForCharacter(char32_t character) {
  if (character == U'\n' || character == U'\r') return XK_Return;
  if (character == U'\t') return XK_Tab;
  if ((character >= 0x20 && character <= 0x7E) || (character >= 0xA0 && character <= 0xFF)) return character;
  return 0x01000000 | character;
}

bool isCharacterKeysym(KeySym keysym) {
  if (keysym == XK_Return || keysym == XK_Tab) return true;
  if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) return true;
  if ((keysym & 0xFF000000) != 0x01000000) return false;
  KeySym character = keysym & 0x00FFFFFF;
  // The characters with keysyms of their own never come as Unicode keysyms.
  return character <= 0x10FFFF && keysymForCharacter(static_cast<char32_t>(character)) == keysym;
}

}  // namespace vemora
