// Subtitle text in an 8-bit character set, converted to UTF-8 with iconv.
#include "cli/sub_charset.h"

#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace vekcli {

namespace {

// An iconv conversion descriptor, closed when it goes.
struct Converter {
  iconv_t cd;
  explicit Converter(const std::string& from) : cd(iconv_open("UTF-8", from.c_str())) {}
  ~Converter() {
    // A failed iconv_open leaves (iconv_t)-1 in cd, which is no descriptor and must not reach
    // iconv_close.
    if (ok()) iconv_close(cd);
  }
  bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

}  // namespace

bool KnownCharset(const std::string& name) {
  // Opens a descriptor just to see whether iconv accepts the name; the temporary closes it again
  // at once.
  return !name.empty() && Converter(name).ok();
}

bool ConvertToUtf8(const std::string& path, const std::string& charset, std::string* converted,
                   std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  // The whole text stays in memory, so that a failure can be traced back to its line.
  std::vector<char> text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Converter c(charset);
  if (!c.ok()) {
    *error = "--sub-charset: '" + charset + "' is not a character set this system converts";
    return false;
  }
  std::string out;
  std::vector<char> buffer(1 << 16);
  char* src = text.data();
  size_t left = text.size();
  for (;;) {
    char* dst = buffer.data();
    size_t room = buffer.size();
    // After the text, one call without input ends a state the converter may hold.
    const bool last = left == 0;
    const size_t r = last ? iconv(c.cd, nullptr, nullptr, &dst, &room)
                          : iconv(c.cd, &src, &left, &dst, &room);
    // Kept before the append below, which may allocate and change errno.
    const int why = errno;
    // Appended before r is looked at: a call that stops with E2BIG has still filled part of the
    // buffer.
    out.append(buffer.data(), dst);
    // The buffer is full, not the text wrong: iconv has moved src and left past what it converted,
    // so the next pass goes on from there.
    if (r == static_cast<size_t>(-1) && why == E2BIG) continue;
    if (r == static_cast<size_t>(-1)) {
      // On a bad or cut-off sequence src stays at its first byte; with two newlines before it, the
      // line reported is 3.
      const size_t at = static_cast<size_t>(src - text.data());
      const long line = 1 + std::count(text.begin(), text.begin() + at, '\n');
      *error = "'" + path + "', line " + std::to_string(line) + ": its bytes are not " + charset +
               " text (--sub-charset names the character set of the file's bytes)";
      return false;
    }
    if (last) break;
  }
  // The converted text goes into a file of the same extension: readers that go by the name
  // see the same kind of file.
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot counts only after the last slash: "/x.d/subs" has no extension, "/x.d/subs.srt" gives
  // ".srt".
  const std::string ext =
      dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(dot)
                                                                              : std::string();
  const char* tmp = std::getenv("TMPDIR");
  std::string name = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                     "/vekmux-sub-XXXXXX" + ext;
  std::vector<char> templ(name.begin(), name.end());
  templ.push_back('\0');
  // Overwrites the six X's in place, hence the writable, NUL-terminated copy; the length (4 for
  // ".srt") tells it where they end.
  const int fd = mkstemps(templ.data(), static_cast<int>(ext.size()));
  if (fd < 0) {
    *error = "cannot make a file for the converted text of '" + path + "': " +
             std::strerror(errno);
    return false;
  }
  name = templ.data();
  size_t done = 0;
  while (done < out.size()) {
    // A write may take fewer bytes than asked, so each pass starts after those already written.
    const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
    if (n <= 0) {
      *error = "cannot write the converted text of '" + path + "' to '" + name +
               "': " + std::strerror(errno);
      ::close(fd);
      ::unlink(name.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // Some write errors show only at close. The file is removed here because the caller gets its
  // name only on success.
  if (::close(fd) != 0) {
    *error = "cannot write the converted text of '" + path + "' to '" + name +
             "': " + std::strerror(errno);
    ::unlink(name.c_str());
    return false;
  }
  *converted = name;
  return true;
}

}  // namespace vekcli
