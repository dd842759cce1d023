// Track languages of the command line: the ISO 639-2 codes that Matroska's Language element
// takes, and the shorter forms a user is likely to type for them.
#ifndef CLI_LANGUAGES_H
#define CLI_LANGUAGES_H

#include <string>

namespace vekcli {

// The language code to write for what the user gave:
//   - an ISO 639-2 code (bibliographic "ger" or terminology "deu", any case) is taken as it is,
//     in lower case, as are "und", "mul", "mis", "zxx" and the local-use range qaa to qtz;
//   - an ISO 639-1 code ("de") or a BCP 47 tag whose primary language has an ISO 639-2 code
//     ("de-DE", "pt-BR", "zh-Hant-TW", "gsw-CH") gives that language's ISO 639-2/B code, and
//     `note` says so ("'de-DE' is written as the ISO 639-2 code 'ger'");
//   - anything else is refused (false; `error` names the forms taken).
bool LanguageCode(const std::string& text, std::string* code, std::string* note,
                  std::string* error);

}  // namespace vekcli

#endif  // CLI_LANGUAGES_H
