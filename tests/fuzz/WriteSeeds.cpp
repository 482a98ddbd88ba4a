// Writes the state fuzzer's starting corpus: the documented default state,
// older states that take every migration path, learned hits, and the hostile
// blobs the tests keep as fixtures.
//   state_fuzz_seeds <directory>

#include "support/StateFixtures.h"

#include <cstdio>
#include <fstream>
#include <string>

using namespace sorbane_fixtures;

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }

    const auto hit = hitText (testHit (700));

    const std::vector<std::vector<std::uint8_t>> seeds {
        defaultStateBlob(),
        stateBlob (stateXml (olderParams ({ { "shape", "4.0" } }))),
        stateBlob (stateXml (olderParams ({ { "shape", "2.5" }, { "detector", "1.0" }, { "track", "0.0" } }))),
        stateBlob (stateXml (olderParams ({ { "shape", "5" }, { "window_lo", "500.0" }, { "window_hi", "500.0" } }))),
        stateBlob (stateXml (paramsWith ({ { "shape", "1" }, { "release", "nan" }, { "output", "1e308" } }))),
        stateBlob (stateXml (defaultParams(), keyModelXml ("48000.0", { { "0", hit }, { "1", hit } }))),
        stateBlob (stateXml (defaultParams(), keyModelXml ("44100", { { "1", "-1." + hit.substr (hit.find ('.') + 1) } }))),
        // Found by the fuzzer: a parameter left out, and a choice between two indices.
        stateBlob (stateXml (paramsWith ({ { "stereo_link", absent }, { "lookahead", "0.1000000014901161" } }))),
        { 0x56, 0x43, 0x32, 0x21, 0x78, 0x06, 0x00, 0x0a, 0x3c, 0x62, 0x3e, 0xc5 },
        { 0x56, 0x43, 0x32, 0x21, 0x08, 0, 0, 0, 0x3c, 0x61, 0x3e, 0x3c, 0x3f, 0x3f, 0x3e, 0x62 },
    };

    for (std::size_t i = 0; i < seeds.size(); ++i)
    {
        std::ofstream file (std::string (argv[1]) + "/seed-" + std::to_string (i), std::ios::binary);
        file.write (reinterpret_cast<const char*> (seeds[i].data()), static_cast<std::streamsize> (seeds[i].size()));
        if (! file)
            return 1;
    }
    return 0;
}
