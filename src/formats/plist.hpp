#pragma once
// String values pulled out of a property-list text (the XML that hdiutil prints).
#include <string>
#include <string_view>
#include <vector>

namespace tor::formats {

// Every <string> value directly following <key>{key}</key> (white space between them allowed),
// in order, with &amp; &lt; &gt; decoded.
std::vector<std::string> plist_strings(std::string_view text, std::string_view key);

}  // namespace tor::formats
