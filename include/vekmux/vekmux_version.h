/* vekmux: the package version (the one of the library's SONAME and CMake package). The build
 * takes its version from here, so the header gives it without a build: a host that puts the
 * checkout's include/ on its include path gets the same macros as one that uses the installed
 * copy. */
#ifndef VEKMUX_VERSION_H
#define VEKMUX_VERSION_H

#define VEKMUX_VERSION_MAJOR 0
#define VEKMUX_VERSION_MINOR 1
#define VEKMUX_VERSION_PATCH 0
#define VEKMUX_VERSION_TEXT "0.1.0"

#endif /* VEKMUX_VERSION_H */
