// Every test process of this folder gets a home, cache and configuration folder of its own:
// the processor makes its work directory and the debug snapshot its folder there, never in
// the user's real ones.
#include "PrivateTestHome.h"

namespace
{
const testsupport::PrivateTestHome testHome ("trosil-editor-tests");
} // namespace
