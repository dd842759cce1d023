// The shared library's own translation unit: everything it holds comes from the mux
// component, linked in whole.
#include "vekmux/vekmux.h"
