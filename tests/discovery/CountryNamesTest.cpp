// The Chinese country names.
#include <gtest/gtest.h>

#include "CountryNames.h"

#include <set>

using trosil::countryNameFor;

// An unknown code comes back as itself, so a name equal to its code means that the table lacks it.
// The set then catches two codes that share a name, since a duplicate would leave it smaller than
// the list.
TEST (CountryNames, EveryCodeOfTheTableHasItsOwnName)
{
    const char* codes[] = { "CN", "HK", "MO", "TW", "JP", "KR", "US", "GB", "DE", "UA",
                            "FR", "IT", "ES", "BR", "CA", "AU", "RU", "NL", "PT", "TR",
                            "SE", "NO", "FI", "DK", "PL", "CH", "AT", "BE", "MX", "ZA",
                            "AR", "CL", "SG", "MY", "TH", "VN", "ID", "IN", "NZ", "IE" };
    std::set<juce::String> names;
    for (const char* code : codes)
    {
        const juce::String name = countryNameFor (code);
        EXPECT_NE (name, juce::String (code)) << code << " is missing";
        names.insert (name);
    }
    EXPECT_EQ (names.size(), std::size (codes));
}

TEST (CountryNames, AnyLetterCaseAndUnknownCodes)
{
    EXPECT_EQ (countryNameFor ("jp"), juce::String (juce::CharPointer_UTF8 ("\xe6\x97\xa5\xe6\x9c\xac"))); // 日本
    EXPECT_EQ (countryNameFor ("Tw"), juce::String::fromUTF8 ("中国台湾"));
    EXPECT_EQ (countryNameFor ("id"), juce::String::fromUTF8 ("印度尼西亚"));
    // Unknown codes are returned in capitals, whatever their length, which is why the table test
    // above lists its codes in capitals.
    EXPECT_EQ (countryNameFor ("zz"), juce::String ("ZZ"));
    EXPECT_EQ (countryNameFor ("usa"), juce::String ("USA"));
    EXPECT_EQ (countryNameFor (""), juce::String());
}
