#pragma once

#include <optional>
#include <string>

namespace ParamsLib {

// Conversions between UTF-8 and the platform's wide characters through iconv ("UTF-8", "WCHAR_T").
// A text that does not convert, or a converter that cannot be opened, gives an empty result.
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);
std::string WideToUtf8(const wchar_t* text);

// The wide text of `text`, or nothing when `text` does not convert: it is not valid UTF-8 (a byte
// that starts no character, a sequence cut short or overlong, a surrogate, a code point past U+10FFFF).
std::optional<std::wstring> Utf8ToWideIfValid(const std::string& text);

}  // namespace ParamsLib
