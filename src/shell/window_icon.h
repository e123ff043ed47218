// The product's icon on a window of the shell.
#pragma once

#include <gtk/gtk.h>

namespace zorvane::shell {

// Sets every compiled-in size of the product's icon on WINDOW.
void set_window_icon(GtkWindow* window);

}  // namespace zorvane::shell
