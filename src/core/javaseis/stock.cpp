// The header words of the standard property table, and those a new dataset carries.
#include "core/javaseis/metadata.hpp"

namespace js {

// The table is built on the first call and lives until the program ends, so the reference returned
// stays valid. The order of entries matters: stock_headers() copies from the front up to FRAME, so
// an entry put before FRAME joins those headers and one put after it does not.
const std::vector<HeaderProp> &stock_table() {
    static const std::vector<HeaderProp> table = {
        {"SEQNO", "Sequence number in ensemble", "INTEGER", 1, 0},
        {"END_ENS", "End of ensemble flag", "INTEGER", 1, 0},
        {"EOJ", "End of job flag", "INTEGER", 1, 0},
        {"TRACE", "Trace number in line", "INTEGER", 1, 0},
        {"TRC_TYPE", "Trace type (1 live data)", "INTEGER", 1, 0},
        {"TLIVE_S", "Start of live samples", "FLOAT", 1, 0},
        {"TFULL_S", "Start of full samples", "FLOAT", 1, 0},
        {"TFULL_E", "End of full samples", "FLOAT", 1, 0},
        {"TLIVE_E", "End of live samples", "FLOAT", 1, 0},
        {"LEN_SURG", "Length of surgical mute taper", "FLOAT", 1, 0},
        {"TOT_STAT", "Total static of the trace", "FLOAT", 1, 0},
        {"NA_STAT", "Static not yet applied", "FLOAT", 1, 0},
        {"AMP_NORM", "Amplitude normalisation factor", "FLOAT", 1, 0},
        {"TR_FOLD", "Trace fold", "FLOAT", 1, 0},
        {"SKEWSTAT", "Multiplex skew static", "FLOAT", 1, 0},
        {"LINE_NO", "Line number", "INTEGER", 1, 0},
        {"LSEG_END", "Line segment end", "INTEGER", 1, 0},
        {"LSEG_SEQ", "Line segment sequence number", "INTEGER", 1, 0},
        {"FRAME", "Frame number in the dataset", "INTEGER", 1, 0},
        {"SAMPLE", "Sample index", "INTEGER", 1, 0},
        {"ILINE_NO", "3D inline number", "INTEGER", 1, 0},
        {"XLINE_NO", "3D crossline number", "INTEGER", 1, 0},
        {"CDP", "CDP bin number", "INTEGER", 1, 0},
        {"CDP_X", "X coordinate of the CDP", "DOUBLE", 1, 0},
        {"CDP_Y", "Y coordinate of the CDP", "DOUBLE", 1, 0},
        {"OFFSET", "Signed source-receiver offset", "FLOAT", 1, 0},
        {"TIME", "Time axis", "FLOAT", 1, 0},
        {"DEPTH", "Depth axis", "FLOAT", 1, 0},
    };
    return table;
}

const std::vector<HeaderProp> &stock_headers() {
    // The lambda runs once, on the first call, and later calls share its vector; the language
    // makes concurrent first calls wait for that one run.
    static const std::vector<HeaderProp> minimal = [] {
        std::vector<HeaderProp> out;
        for (const auto &h : stock_table()) {
            out.push_back(h);
            // Tested after the push, so FRAME itself is kept: 19 entries, SEQNO to FRAME, without
            // SAMPLE and what follows. With no entry of that label the whole table would be
            // copied.
            if (h.label == "FRAME") break;
        }
        return out;
    }();
    return minimal;
}

}  // namespace js
