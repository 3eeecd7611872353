#pragma once

// What the interface says about its makers: the about box, the title of the connection bar,
// the tools menu and the info strip's credit all take it from here.
namespace ConnectionBarCredits
{
// The maker named in credits (UTF-8).
inline constexpr char maker[] = "Trosil 开源项目";

// The home page, shown under the title and in the about box. A reserved example domain until
// the project has one of its own.
inline constexpr char homePageDomain[] = "trosil.example.org";
inline constexpr char homePageAddress[] = "https://trosil.example.org/";

// The build's version (the project's version in CMake).
#ifdef JucePlugin_VersionString
inline constexpr char version[] = JucePlugin_VersionString;
#else
inline constexpr char version[] = "unknown";
#endif
} // namespace ConnectionBarCredits
