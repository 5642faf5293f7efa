#pragma once

namespace vemora {

// Qt looks up icons in the desktop's icon themes by itself (a message box's
// warning, the icons of standard buttons, a text field's menu), and its X11
// platform looks up cursors there through libXcursor: both on the GUI thread,
// opening what they find with a read that waits, so that a FIFO in a theme
// folder would stop the application and every phone command that waits for that
// thread. After this, Qt searches for themes only among its own resources, where
// none lies, and draws its built-in icons; the windows show the X server's own
// cursors. Our own lookups of theme icons (IconThemeLookup) read each file
// bounded and off the GUI thread.
//
// Call before the Qt application is made and before other threads run: it sets
// an environment variable.
void keepQtOutOfThemeFolders();

}  // namespace vemora
