// Field tables, text and number codecs of SEG-Y.
#include "core/segy/segy.hpp"

#include <cmath>

namespace segy {

// The match is exact, case included. A new type needs a branch here, a width in field_size(),
// limits in check_value() and a mention in the error text.
FieldType field_type(const std::string &name) {
    if (name == "int16") return FieldType::Int16;
    if (name == "uint16") return FieldType::UInt16;
    if (name == "int32") return FieldType::Int32;
    throw sysio::FormatError("unknown trace header field type '" + name +
                             "' (use \"int16\", \"uint16\" or \"int32\")");
}

// Both 16-bit types take 2 bytes. A further type would also get 2 unless it is named here, and
// check_position() would then test the wrong end.
int field_size(FieldType t) { return t == FieldType::Int32 ? 4 : 2; }

void check_field(const Field &f) { check_position(f.name, f.pos, f.type); }

// The field must lie wholly inside the header, so the last position allowed depends on its width:
// a 4-byte field must start at least 4 bytes before the end, a 2-byte one at least 2. The width is
// taken from the header size rather than added to pos, so a huge pos cannot overflow the test.
void check_position(const std::string &name, int64_t pos, FieldType type) {
    if (pos < 0 || pos > int64_t(TRACE_HEADER_SIZE) - int64_t(field_size(type)))
        throw sysio::FormatError("trace header field '" + name + "' at pos " + std::to_string(pos) +
                                 " does not fit in the " + std::to_string(TRACE_HEADER_SIZE) +
                                 "-byte trace header");
}

// The value comes in as 64 bits so that one too large for its field is still seen whole and
// refused instead of being cut down. For example, 40000 passes as UInt16 but not as Int16, and -1
// the other way round.
void check_value(const Field &f, int64_t v) {
    int64_t lo = INT32_MIN, hi = INT32_MAX;
    // The comma joins both assignments under the one if. The limits start as those of Int32, which
    // therefore needs no line of its own.
    if (f.type == FieldType::Int16) lo = INT16_MIN, hi = INT16_MAX;
    if (f.type == FieldType::UInt16) lo = 0, hi = UINT16_MAX;
    if (v < lo || v > hi)
        throw sysio::FormatError("value " + std::to_string(v) + " of trace header field '" + f.name +
                                 "' does not fit its " + std::to_string(field_size(f.type) * 8) +
                                 "-bit field");
}

// Built once and kept until the program ends, so references to its entries stay valid. The names
// are the keys that standard_field() looks up and that scalings() repeats, so a renamed field must
// be changed there too. ns and dt are the only unsigned entries: they reach 65535, where the other
// 2-byte fields stop at 32767.
const std::vector<Field> &standard_trace_fields() {
    using T = FieldType;
    // Revision 1 positions, counted from 0.
    static const std::vector<Field> table = {
        {"TraceSequenceLine", 0, T::Int32},
        {"TraceSequenceFile", 4, T::Int32},
        {"FieldRecord", 8, T::Int32},
        {"TraceNumber", 12, T::Int32},
        {"EnergySourcePoint", 16, T::Int32},
        {"cdp", 20, T::Int32},
        {"cdpTrace", 24, T::Int32},
        {"TraceIdentificationCode", 28, T::Int16},
        {"NSummedTraces", 30, T::Int16},
        {"NStackedTraces", 32, T::Int16},
        {"DataUse", 34, T::Int16},
        {"offset", 36, T::Int32},
        {"ReceiverGroupElevation", 40, T::Int32},
        {"SourceSurfaceElevation", 44, T::Int32},
        {"SourceDepth", 48, T::Int32},
        {"ReceiverDatumElevation", 52, T::Int32},
        {"SourceDatumElevation", 56, T::Int32},
        {"SourceWaterDepth", 60, T::Int32},
        {"GroupWaterDepth", 64, T::Int32},
        {"ElevationScalar", 68, T::Int16},
        {"SourceGroupScalar", 70, T::Int16},
        {"SourceX", 72, T::Int32},
        {"SourceY", 76, T::Int32},
        {"GroupX", 80, T::Int32},
        {"GroupY", 84, T::Int32},
        {"CoordinateUnits", 88, T::Int16},
        {"WeatheringVelocity", 90, T::Int16},
        {"SubWeatheringVelocity", 92, T::Int16},
        {"SourceUpholeTime", 94, T::Int16},
        {"GroupUpholeTime", 96, T::Int16},
        {"SourceStaticCorrection", 98, T::Int16},
        {"GroupStaticCorrection", 100, T::Int16},
        {"TotalStaticApplied", 102, T::Int16},
        {"LagTimeA", 104, T::Int16},
        {"LagTimeB", 106, T::Int16},
        {"DelayRecordingTime", 108, T::Int16},
        {"MuteTimeStart", 110, T::Int16},
        {"MuteTimeEnd", 112, T::Int16},
        {"ns", 114, T::UInt16},
        {"dt", 116, T::UInt16},
        {"GainType", 118, T::Int16},
        {"InstrumentGainConstant", 120, T::Int16},
        {"InstrumentInitialGain", 122, T::Int16},
        {"Correlated", 124, T::Int16},
        {"SweepFrequencyStart", 126, T::Int16},
        {"SweepFrequencyEnd", 128, T::Int16},
        {"SweepLength", 130, T::Int16},
        {"SweepType", 132, T::Int16},
        {"SweepTraceTaperLengthStart", 134, T::Int16},
        {"SweepTraceTaperLengthEnd", 136, T::Int16},
        {"TaperType", 138, T::Int16},
        {"AliasFilterFrequency", 140, T::Int16},
        {"AliasFilterSlope", 142, T::Int16},
        {"NotchFilterFrequency", 144, T::Int16},
        {"NotchFilterSlope", 146, T::Int16},
        {"LowCutFrequency", 148, T::Int16},
        {"HighCutFrequency", 150, T::Int16},
        {"LowCutSlope", 152, T::Int16},
        {"HighCutSlope", 154, T::Int16},
        {"YearDataRecorded", 156, T::Int16},
        {"DayOfYear", 158, T::Int16},
        {"HourOfDay", 160, T::Int16},
        {"MinuteOfHour", 162, T::Int16},
        {"SecondOfMinute", 164, T::Int16},
        {"TimeBaseCode", 166, T::Int16},
        {"TraceWeightingFactor", 168, T::Int16},
        {"GeophoneGroupNumberRoll1", 170, T::Int16},
        {"GeophoneGroupNumberFirstTraceOrigField", 172, T::Int16},
        {"GeophoneGroupNumberLastTraceOrigField", 174, T::Int16},
        {"GapSize", 176, T::Int16},
        {"OverTravel", 178, T::Int16},
        {"cdpX", 180, T::Int32},
        {"cdpY", 184, T::Int32},
        {"Inline3D", 188, T::Int32},
        {"Crossline3D", 192, T::Int32},
        {"ShotPoint", 196, T::Int32},
        {"ShotPointScalar", 200, T::Int16},
        {"TraceValueMeasurementUnit", 202, T::Int16},
        {"TransductionConstantMantissa", 204, T::Int32},
        {"TransductionConstantPower", 208, T::Int16},
        {"TransductionUnit", 210, T::Int16},
        {"TraceIdentifier", 212, T::Int16},
        {"ScalarTraceHeader", 214, T::Int16},
        {"SourceType", 216, T::Int16},
        {"SourceEnergyDirectionMantissa", 218, T::Int32},
        {"SourceEnergyDirectionExponent", 222, T::Int16},
        {"SourceMeasurementMantissa", 224, T::Int32},
        {"SourceMeasurementExponent", 228, T::Int16},
        {"SourceMeasurementUnit", 230, T::Int16},
    };
    return table;
}

// Searches from the front for an exact name and returns a reference into the static table, so the
// caller need not copy it. An unknown name throws; there is no empty result to test for.
const Field &standard_field(const std::string &name) {
    for (const Field &f : standard_trace_fields())
        if (f.name == name) return f;
    throw sysio::FormatError("unknown trace header field '" + name + "'");
}

// Each entry names the header field that holds the scalar, whether that is a power of ten (true
// for the last two), the fields it applies to and a word for them. The byte numbers in the notes
// below count from 1, while the positions in standard_trace_fields() count from 0: bytes 69-70 are
// position 68.
const std::vector<Scaling> &scalings() {
    static const std::vector<Scaling> table = {
        // bytes 41-68 by bytes 69-70
        {"ElevationScalar", false,
         {"ReceiverGroupElevation", "SourceSurfaceElevation", "SourceDepth", "ReceiverDatumElevation",
          "SourceDatumElevation", "SourceWaterDepth", "GroupWaterDepth"},
         "elevations and depths"},
        // bytes 73-88 and 181-188 by bytes 71-72
        {"SourceGroupScalar", false, {"SourceX", "SourceY", "GroupX", "GroupY", "cdpX", "cdpY"}, "coordinates"},
        // bytes 95-114 by bytes 215-216
        {"ScalarTraceHeader", false,
         {"SourceUpholeTime", "GroupUpholeTime", "SourceStaticCorrection", "GroupStaticCorrection",
          "TotalStaticApplied", "LagTimeA", "LagTimeB", "DelayRecordingTime", "MuteTimeStart", "MuteTimeEnd"},
         "times"},
        // bytes 197-200 by bytes 201-202
        {"ShotPointScalar", false, {"ShotPoint"}, "shot point"},
        // bytes 205-208 x 10 ** bytes 209-210, and 225-228 x 10 ** 229-230
        {"TransductionConstantPower", true, {"TransductionConstantMantissa"}, "transduction constant"},
        {"SourceMeasurementExponent", true, {"SourceMeasurementMantissa"}, "source measurement"},
    };
    return table;
}

// Returns a pointer into the static table, or nullptr for a field without a scalar, which callers
// must test for. The scalar fields themselves also give nullptr, being in no list of fields. No
// field is listed twice, so the first match is the only one.
const Scaling *scaling_of(const std::string &field) {
    for (const Scaling &s : scalings())
        for (const std::string &f : s.fields)
            if (f == field) return &s;
    return nullptr;
}

// Codes 13 and 14 fall in the gap and are refused, as are 0 and negative ones.
bool format_defined(int format) { return (format >= 1 && format <= 12) || format == 15 || format == 16; }

// Bytes of one sample, 0 for a code that has no size here. That includes 4, which format_defined()
// accepts, so passing that test does not promise a size to divide by.
int sample_size(int format) {
    switch (format) {
    case 1: case 2: case 5: case 10: return 4;
    case 3: case 11: return 2;
    case 6: case 9: case 12: return 8;
    case 7: case 15: return 3;
    case 8: case 16: return 1;
    default: return 0;
    }
}

namespace {

// Code page 037, EBCDIC byte -> Latin-1 byte (a bijection).
const unsigned char EBCDIC_LATIN1[256] = {
    0x00, 0x01, 0x02, 0x03, 0x9C, 0x09, 0x86, 0x7F, 0x97, 0x8D, 0x8E, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x9D, 0x85, 0x08, 0x87, 0x18, 0x19, 0x92, 0x8F, 0x1C, 0x1D, 0x1E, 0x1F,
    0x80, 0x81, 0x82, 0x83, 0x84, 0x0A, 0x17, 0x1B, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x05, 0x06, 0x07,
    0x90, 0x91, 0x16, 0x93, 0x94, 0x95, 0x96, 0x04, 0x98, 0x99, 0x9A, 0x9B, 0x14, 0x15, 0x9E, 0x1A,
    0x20, 0xA0, 0xE2, 0xE4, 0xE0, 0xE1, 0xE3, 0xE5, 0xE7, 0xF1, 0xA2, 0x2E, 0x3C, 0x28, 0x2B, 0x7C,
    0x26, 0xE9, 0xEA, 0xEB, 0xE8, 0xED, 0xEE, 0xEF, 0xEC, 0xDF, 0x21, 0x24, 0x2A, 0x29, 0x3B, 0xAC,
    0x2D, 0x2F, 0xC2, 0xC4, 0xC0, 0xC1, 0xC3, 0xC5, 0xC7, 0xD1, 0xA6, 0x2C, 0x25, 0x5F, 0x3E, 0x3F,
    0xF8, 0xC9, 0xCA, 0xCB, 0xC8, 0xCD, 0xCE, 0xCF, 0xCC, 0x60, 0x3A, 0x23, 0x40, 0x27, 0x3D, 0x22,
    0xD8, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0xAB, 0xBB, 0xF0, 0xFD, 0xFE, 0xB1,
    0xB0, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0xAA, 0xBA, 0xE6, 0xB8, 0xC6, 0xA4,
    0xB5, 0x7E, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0xA1, 0xBF, 0xD0, 0xDD, 0xDE, 0xAE,
    0x5E, 0xA3, 0xA5, 0xB7, 0xA9, 0xA7, 0xB6, 0xBC, 0xBD, 0xBE, 0x5B, 0x5D, 0xAF, 0xA8, 0xB4, 0xD7,
    0x7B, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0xAD, 0xF4, 0xF6, 0xF2, 0xF3, 0xF5,
    0x7D, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0xB9, 0xFB, 0xFC, 0xF9, 0xFA, 0xFF,
    0x5C, 0xF7, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0xB2, 0xD4, 0xD6, 0xD2, 0xD3, 0xD5,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xB3, 0xDB, 0xDC, 0xD9, 0xDA, 0x9F,
};

// Turns the table round: the byte found at index i gets i as its own entry. This fills all 256
// slots only because no value occurs twice in the table; a repeated one would leave some other
// slot unset.
struct InverseTable {
    unsigned char t[256];
    InverseTable() {
        for (int i = 0; i < 256; ++i) t[EBCDIC_LATIN1[i]] = static_cast<unsigned char>(i);
    }
};

}  // namespace

unsigned char ebcdic_to_latin1(unsigned char c) { return EBCDIC_LATIN1[c]; }

// The inverse table is built on the first call and shared afterwards. Since the mapping is one to
// one, a byte passed through ebcdic_to_latin1() and then through this function comes back
// unchanged.
unsigned char latin1_to_ebcdic(unsigned char c) {
    static const InverseTable inv;
    return inv.t[c];
}

// Decides on one encoding for the whole text and returns exactly n characters, with nothing
// trimmed and no line ends added.
std::string decode_text(const unsigned char *raw, std::size_t n) {
    // EBCDIC letters, digits and the blank all lie outside printable ASCII or at
    // 0x40 ('@'); an ASCII header has almost no bytes of 0x80 and above.
    std::size_t high = 0, ebcdic_blank = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // A comparison adds 1 or 0. No byte is counted in both sums, as 0x40 lies below 0x80.
        high += raw[i] >= 0x80;
        ebcdic_blank += raw[i] == 0x40;
    }
    // More than a quarter of the bytes must look like EBCDIC: for n = 3200 that means at least
    // 801. The division rounds down, so below 4 bytes a single one is enough. An empty text gives
    // 0 > 0, hence false, and an empty string.
    bool ebcdic = high + ebcdic_blank > n / 4;
    std::string out(n, ' ');
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<char>(ebcdic ? EBCDIC_LATIN1[raw[i]] : raw[i]);
    return out;
}

IbmDecoder::IbmDecoder() {
    // An IBM float is a 24-bit fraction times a power of 16 whose exponent is stored with 64
    // added. The factor 16^(e - 64) * 2^-24 is written here as one power of two, so it is exact: e
    // = 65 gives 2^-20, and a fraction of 0x100000 (2^20) times that is 1. The powers run from
    // 2^-280 to 2^228, past what a float can hold, so they are computed in double.
    for (int e = 0; e < 128; ++e) scale[e] = std::ldexp(1.0, 4 * (e - 64) - 24);
}

float ibm_to_float(uint32_t ibm) {
    // Static, so the 128 factors are computed on the first call and not again for each sample.
    static const IbmDecoder decode;
    return decode(ibm);
}

}  // namespace segy
