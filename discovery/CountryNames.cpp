/*
 * Turns a country code into its Chinese name by scanning a fixed table. The geo-IP service falls
 * back on it when an answer carries no country name, and uses it for the location it guesses.
 */
#include "CountryNames.h"

namespace trosil
{
namespace
{
struct CountryName
{
    const char* code;
    const char* name; // UTF-8
};

// Codes must be upper case here, since the lookup upper-cases only its argument and compares
// exactly.
constexpr CountryName countryNames[] = {
    { "CN", "中国" },     { "HK", "中国香港" }, { "MO", "中国澳门" }, { "TW", "中国台湾" },
    { "JP", "日本" },     { "KR", "韩国" },     { "US", "美国" },     { "GB", "英国" },
    { "DE", "德国" },     { "UA", "乌克兰" },   { "FR", "法国" },     { "IT", "意大利" },
    { "ES", "西班牙" },   { "BR", "巴西" },     { "CA", "加拿大" },   { "AU", "澳大利亚" },
    { "RU", "俄罗斯" },   { "NL", "荷兰" },     { "PT", "葡萄牙" },   { "TR", "土耳其" },
    { "SE", "瑞典" },     { "NO", "挪威" },     { "FI", "芬兰" },     { "DK", "丹麦" },
    { "PL", "波兰" },     { "CH", "瑞士" },     { "AT", "奥地利" },   { "BE", "比利时" },
    { "MX", "墨西哥" },   { "ZA", "南非" },     { "AR", "阿根廷" },   { "CL", "智利" },
    { "SG", "新加坡" },   { "MY", "马来西亚" }, { "TH", "泰国" },     { "VN", "越南" },
    { "ID", "印度尼西亚" }, { "IN", "印度" },   { "NZ", "新西兰" },   { "IE", "爱尔兰" },
};
static_assert (std::size (countryNames) == 40);
} // namespace

juce::String countryNameFor (const juce::String& countryCode)
{
    const juce::String code = countryCode.toUpperCase();
    for (const auto& row : countryNames)
        if (code == row.code)
            return juce::String::fromUTF8 (row.name);
    // No row matched: "xx" gives "XX", and an empty code stays empty.
    return code;
}
} // namespace trosil
