// Subtitle text in an 8-bit character set (--sub-charset): the library takes UTF-8 text, so
// the command line converts such a file before handing it on.
#ifndef CLI_SUB_CHARSET_H
#define CLI_SUB_CHARSET_H

#include <string>

namespace vekcli {

// Whether the system's iconv converts from the character set (its names: CP1252,
// ISO-8859-15, ...) to UTF-8.
bool KnownCharset(const std::string& name);

// Converts the text file `path` from `charset` to UTF-8 into a new file in the temporary
// folder (named with the same extension), whose name goes to `converted`; the caller removes
// it. False with a reason naming the file, and the line where bytes are not of that character
// set.
bool ConvertToUtf8(const std::string& path, const std::string& charset, std::string* converted,
                   std::string* error);

}  // namespace vekcli

#endif  // CLI_SUB_CHARSET_H
