// The XML descriptions of a dataset: written from a definition, read back and checked.
#include "core/javaseis/metadata.hpp"

#include <cmath>
#include <cstdint>

namespace js {

using sysio::FormatError;

namespace {

// Takes one text field of each axis, in axis order, so that position i means the same axis in
// every list of the description.
std::vector<std::string> column(const std::vector<Axis> &axes, std::string Axis::*field) {
    std::vector<std::string> out;
    for (const auto &a : axes) out.push_back(a.*field);
    return out;
}

// The counterpart of column() for numbers: the member pointer picks the field and its type, so
// lengths and physical origins share the code, and fmt turns each value into text.
template <class T, class F>
std::string numbers(const std::vector<Axis> &axes, T Axis::*field, F fmt) {
    std::vector<std::string> out;
    for (const auto &a : axes) out.push_back(fmt(a.*field));
    return join_values(out, false);
}

// A single text as written so that Parset::text reads it back unchanged: quoted
// when it holds blanks (a label "CDP X", a format cut at an unclosed quote), as
// it stands when it holds quotes (only a list that text() joined has both, and
// it reads back as it was joined).
std::string text_value(const std::string &s) {
    if (s.find('"') == std::string::npos) return join_values({s}, false);
    return " " + s + " ";
}

// The factors may come from a description on disk, so each product is checked: a total that
// wrapped round could pass the size checks built on it. `what` opens the message.
int64_t mul_checked(int64_t a, int64_t b, const char *what) {
    int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) throw FormatError(std::string(what) + " is too large");
    return r;
}

// Refuses what an int cannot hold rather than cutting it: 4294967296 would otherwise become a
// count or offset of 0.
int as_int(int64_t v, const std::string &what) {
    if (v < INT32_MIN || v > INT32_MAX) throw FormatError(what + ": " + std::to_string(v) + " is out of range");
    return static_cast<int>(v);
}

// Extent files are named by this name and a number, so a name with a slash, or one of the dot
// names, could lead out of the folder.
void check_extent_set(const Extents &e, int64_t total) {
    if (e.name.empty() || e.name.find('/') != std::string::npos || e.name == "." || e.name == "..")
        throw FormatError(e.name + ".xml: unusable extent name " + e.name);
    // An empty stream needs no extents, so a total of 0 passes. Both factors must be positive
    // before they are multiplied, or two negative ones would give a plausible size. Three extents
    // of 4000 bytes hold a total of 12000 but not 12001.
    if (total > 0 && (e.extsize <= 0 || e.maxfile <= 0 || mul_checked(e.extsize, e.maxfile, "an extent set") < total))
        throw FormatError(e.name + ".xml: extents of " + std::to_string(e.extsize) + " bytes in " +
                          std::to_string(e.maxfile) + " files cannot hold " + std::to_string(total) +
                          " bytes");
}

// The set may be the root itself or a direct child of it, nothing deeper. The result refers into
// `root`, which must outlive it.
const Parset &find_set(const Parset &root, const std::string &name, const std::string &where) {
    if (root.name == name) return root;
    if (const Parset *p = root.child(name)) return *p;
    throw FormatError(where + ": no parset " + name);
}

}  // namespace

// Checks the axes and headers alone, so it can run before the extents are laid out;
// validate_extents() covers those. The count of axes comes first because axes[1] is read further
// down.
void validate(const Definition &d) {
    const std::string where = FILE_PROPERTIES;
    if (d.axes.size() < 2)
        throw FormatError(where + ": a dataset needs at least 2 axes, not " + std::to_string(d.axes.size()));
    int64_t total = 1;
    for (const auto &a : d.axes) {
        // Checked before the product is formed: with every length at least 1 the total never
        // shrinks, and two negative lengths cannot cancel out.
        if (a.length < 1)
            throw FormatError(where + ": axis " + a.label + " has length " + std::to_string(a.length));
        total = mul_checked(total, a.length, "the dataset");
        // This must stand beside the test for zero below, which a NaN delta would pass, since NaN
        // compares unequal to 0.
        if (!std::isfinite(a.porigin) || !std::isfinite(a.pdelta))
            throw FormatError(where + ": axis " + a.label + " has the physical origin " + format_double(a.porigin) +
                              " and delta " + format_double(a.pdelta) + "; both must be finite");
        // an axis of several positions that does not step has no extent
        if (a.length > 1 && (a.pdelta == 0.0 || a.ldelta == 0))
            throw FormatError(where + ": axis " + a.label + " of " + std::to_string(a.length) +
                              " positions has the physical delta " + format_double(a.pdelta) +
                              " and logical delta " + std::to_string(a.ldelta) + "; neither may be 0");
    }
    // Four bytes a sample. Once this fits, so does every product of some of the lengths, which is
    // why nframes() can multiply without a check.
    mul_checked(total, 4, "the dataset");
    // the trace map counts the live traces of a frame in 32 bits
    if (d.axes[1].length > INT32_MAX)
        throw FormatError(where + ": axis " + d.axes[1].label + " has " + std::to_string(d.axes[1].length) +
                          " traces; a frame holds at most " + std::to_string(INT32_MAX));
    // Byte sizes are worked out at 4 bytes a sample throughout, so another format would give wrong
    // sizes and not just wrong values.
    if (d.trace_format != "FLOAT")
        throw FormatError("Trace format " + d.trace_format + " is not supported (only FLOAT)");
    if (d.header_length < 0) throw FormatError(where + ": HeaderLengthBytes " + std::to_string(d.header_length));
    // A header of unknown format has an element size of 0 and is passed over, as its extent cannot
    // be told. With HeaderLengthBytes 8, a field of 4 bytes fits at offset 4 but not at 5.
    for (const auto &h : d.headers)
        if (h.element_bytes() && (h.count < 0 || h.offset < 0 || h.offset + h.bytes() > d.header_length))
            throw FormatError(where + ": header " + h.label + " lies outside HeaderLengthBytes");
}

// Call it after validate(), as nframes() does not check its own product. Despite its name,
// frame_count is the number of traces: 10 frames of 100 traces give 1000, and at 4000 bytes a
// trace the samples need 4000000 bytes. The header stream has its own check, because its length
// per trace is independent of the samples.
void validate_extents(const Definition &d) {
    const int64_t frame_count = mul_checked(d.nframes(), d.ntraces(), "the dataset");
    check_extent_set(d.traces, mul_checked(frame_count, d.trace_bytes(), "the sample stream"));
    check_extent_set(d.trace_headers, mul_checked(frame_count, d.header_length, "the header stream"));
}

// The 0 at the end marks an unknown format: validate() tolerates it in a dataset that is read,
// while lay_out_headers() refuses it. Names must match exactly, case included.
int HeaderProp::element_bytes() const {
    if (format == "INTEGER" || format == "FLOAT") return 4;
    if (format == "DOUBLE" || format == "LONG") return 8;
    if (format == "SHORT") return 2;
    if (format == "BYTESTRING" || format == "BYTE") return 1;
    return 0;
}

// Gives the width in bits and whether the value is signed. Width 0 tells the floating point
// formats from the integers.
HeaderProp::IntField HeaderProp::integer_field(const std::string &format) {
    if (format == "FLOAT" || format == "DOUBLE") return {0, true};
    if (format == "INTEGER") return {32, true};
    if (format == "LONG") return {64, true};
    if (format == "SHORT") return {16, true};
    return {8, false};  // a byte, or a format only read as bytes
}

// Every axis from the third on counts frames: lengths 1000, 100, 20 and 5 give 20 * 5 = 100. With
// two axes the loop does not run and there is one frame.
int64_t Definition::nframes() const {
    int64_t n = 1;
    for (size_t i = 2; i < axes.size(); ++i) n *= axes[i].length;
    return n;
}

int64_t Definition::trace_bytes() const { return nsamples() * 4; }

// The first header with the label wins. The pointer leads into `headers` and lasts only until that
// vector changes; null means no such header.
const HeaderProp *Definition::header(const std::string &label) const {
    for (const auto &h : headers)
        if (h.label == label) return &h;
    return nullptr;
}

// Packs the headers in their given order with no gaps for alignment, overwriting any offsets they
// had, and returns the length for the whole trace header. A SHORT and then a DOUBLE, one element
// each, get offsets 0 and 2 and end at 10, which is rounded up to 12.
int64_t lay_out_headers(std::vector<HeaderProp> &headers) {
    int64_t off = 0;
    for (auto &h : headers) {
        if (!h.element_bytes()) throw FormatError("header " + h.label + ": unknown format " + h.format);
        if (h.count < 1) throw FormatError("header " + h.label + ": element count below 1");
        // Compared before adding, so each offset still fits the int it is stored in.
        if (off > INT32_MAX - h.bytes()) throw FormatError("header " + h.label + ": trace headers too long");
        h.offset = static_cast<int>(off);
        off += h.bytes();
    }
    return (off + 3) / 4 * 4;
}

// Writes the names that parse_file_properties() looks up, so a change to one needs the same change
// in the other.
std::string file_properties_xml(const Definition &d) {
    Parset root{"JavaSeis Metadata", {}, {}};
    Parset &fp = root.add_child("FileProperties");
    fp.set("JavaSeisVersion", "string", text_value(d.version));
    fp.set("DataType", "string", text_value(d.data_type));
    fp.set("TraceFormat", "string", text_value(d.trace_format));
    fp.set("ByteOrder", "string", d.little_endian ? " LITTLE_ENDIAN " : " BIG_ENDIAN ");
    fp.set("Mapped", "boolean", d.mapped ? " true " : " false ");
    fp.set("DataDimensions", "int", " " + format_int(static_cast<int64_t>(d.axes.size())) + " ");
    fp.set("AxisLabels", "string", join_values(column(d.axes, &Axis::label), true));
    fp.set("AxisUnits", "string", join_values(column(d.axes, &Axis::unit), true));
    fp.set("AxisDomains", "string", join_values(column(d.axes, &Axis::domain), true));
    fp.set("AxisLengths", "long", numbers(d.axes, &Axis::length, format_int));
    fp.set("LogicalOrigins", "long", numbers(d.axes, &Axis::lorigin, format_int));
    fp.set("LogicalDeltas", "long", numbers(d.axes, &Axis::ldelta, format_int));
    fp.set("PhysicalOrigins", "double", numbers(d.axes, &Axis::porigin, format_double));
    fp.set("PhysicalDeltas", "double", numbers(d.axes, &Axis::pdelta, format_double));
    fp.set("HeaderLengthBytes", "int", " " + format_int(d.header_length) + " ");
    Parset &tp = root.add_child("TraceProperties");
    // The number in the entry name follows the order of the headers. Reading goes by the order of
    // the children and ignores these names.
    for (size_t i = 0; i < d.headers.size(); ++i) {
        const HeaderProp &h = d.headers[i];
        Parset &e = tp.add_child("entry_" + std::to_string(i));
        e.set("label", "string", text_value(h.label));
        e.set("description", "string", text_value(h.description));
        e.set("format", "string", text_value(h.format));
        e.set("elementCount", "int", " " + format_int(h.count) + " ");
        e.set("byteOffset", "int", " " + format_int(h.offset) + " ");
    }
    return to_xml(root);
}

// Only reads: ranges and consistency are left to validate(), so a single axis gets through here
// and fails there. On a throw `d` may be partly filled and should be dropped. Folders and extents
// are not touched.
void parse_file_properties(const std::string &xml, Definition &d) {
    const std::string where = FILE_PROPERTIES;
    Parset root = parse_parset(xml, where);
    const Parset &fp = find_set(root, "FileProperties", where);
    if (fp.find("JavaSeisVersion")) d.version = fp.text("JavaSeisVersion", where);
    d.data_type = fp.find("DataType") ? fp.text("DataType", where) : std::string("CUSTOM");
    d.trace_format = fp.text("TraceFormat", where);
    std::string order = fp.find("ByteOrder") ? fp.text("ByteOrder", where) : std::string("BIG_ENDIAN");
    if (order != "LITTLE_ENDIAN" && order != "BIG_ENDIAN")
        throw FormatError(where + ": unknown ByteOrder " + order);
    d.little_endian = order == "LITTLE_ENDIAN";
    // Absent counts as mapped, but any text other than exactly "true" counts as not mapped.
    d.mapped = !fp.find("Mapped") || fp.text("Mapped", where) == "true";
    int64_t ndim = fp.integer("DataDimensions", where);
    // Bounded before the cast to size_t, where a negative count would turn into a huge one.
    if (ndim < 1 || ndim > 16) throw FormatError(where + ": DataDimensions " + std::to_string(ndim));
    auto labels = fp.list("AxisLabels", where);
    auto lengths = fp.ints("AxisLengths", where);
    auto lor = fp.ints("LogicalOrigins", where), ldl = fp.ints("LogicalDeltas", where);
    auto por = fp.doubles("PhysicalOrigins", where), pdl = fp.doubles("PhysicalDeltas", where);
    std::vector<std::string> units, domains;
    if (fp.find("AxisUnits")) units = fp.list("AxisUnits", where);
    if (fp.find("AxisDomains")) domains = fp.list("AxisDomains", where);
    size_t n = static_cast<size_t>(ndim);
    // Values beyond DataDimensions are ignored, but a shorter list would be read past its end
    // below. Units and domains are left out of this check because they fall back to UNKNOWN one
    // axis at a time.
    for (auto sz : {labels.size(), lengths.size(), lor.size(), ldl.size(), por.size(), pdl.size()})
        if (sz < n) throw FormatError(where + ": fewer axis values than DataDimensions");
    d.axes.clear();
    for (size_t i = 0; i < n; ++i) {
        Axis a;
        a.label = labels[i];
        a.unit = i < units.size() ? units[i] : "UNKNOWN";
        a.domain = i < domains.size() ? domains[i] : "UNKNOWN";
        a.length = lengths[i];
        a.lorigin = lor[i];
        a.ldelta = ldl[i];
        a.porigin = por[i];
        a.pdelta = pdl[i];
        d.axes.push_back(a);
    }
    d.header_length = fp.find("HeaderLengthBytes") ? fp.integer("HeaderLengthBytes", where) : 0;
    d.headers.clear();
    // A dataset without this set simply has no headers.
    if (const Parset *tp = root.child("TraceProperties")) {
        for (const auto &e : tp->children) {
            HeaderProp h;
            h.label = e.text("label", where);
            h.description = e.find("description") ? e.text("description", where) : std::string();
            h.format = e.text("format", where);
            h.count = as_int(e.integer("elementCount", where), where + ": elementCount");
            h.offset = as_int(e.integer("byteOffset", where), where + ": byteOffset");
            d.headers.push_back(h);
        }
    }
}

std::string extents_xml(const Extents &e) {
    Parset root{"ExtentManager", {}, {}};
    root.set("VFIO_VERSION", "string", text_value(e.version));
    root.set("VFIO_EXTSIZE", "long", " " + format_int(e.extsize) + " ");
    root.set("VFIO_MAXFILE", "int", " " + format_int(e.maxfile) + " ");
    root.set("VFIO_MAXPOS", "long", " " + format_int(e.maxpos) + " ");
    root.set("VFIO_EXTNAME", "string", text_value(e.name));
    root.set("VFIO_POLICY", "string", text_value(e.policy));
    return to_xml(root);
}

// Only the extent size and the file count are required. An absent version, name or policy leaves
// what `e` already held, so the caller sets its defaults first; an absent VFIO_MAXPOS gives 0
// instead.
void parse_extents(const std::string &xml, const std::string &where, Extents &e) {
    Parset root = parse_parset(xml, where);
    const Parset &em = find_set(root, "ExtentManager", where);
    if (em.find("VFIO_VERSION")) e.version = em.text("VFIO_VERSION", where);
    e.extsize = em.integer("VFIO_EXTSIZE", where);
    e.maxfile = em.integer("VFIO_MAXFILE", where);
    e.maxpos = em.find("VFIO_MAXPOS") ? em.integer("VFIO_MAXPOS", where) : 0;
    if (em.find("VFIO_EXTNAME")) e.name = em.text("VFIO_EXTNAME", where);
    if (em.find("VFIO_POLICY")) e.policy = em.text("VFIO_POLICY", where);
}

// The order of the folders is part of the layout: extent k is made in folder k modulo their
// number, so reordering the list would lose the extents.
std::string virtual_folders_xml(const Definition &d) {
    Parset root{"VirtualFolders", {}, {}};
    root.set("NDIR", "int", " " + format_int(static_cast<int64_t>(d.folders.size())) + " ");
    for (size_t i = 0; i < d.folders.size(); ++i)
        root.set("FILESYSTEM-" + std::to_string(i), "string", text_value(d.folders[i] + ",READ_WRITE"));
    return to_xml(root);
}

void parse_virtual_folders(const std::string &xml, Definition &d) {
    const std::string where = VIRTUAL_FOLDERS_XML;
    Parset root = parse_parset(xml, where);
    const Parset &vf = find_set(root, "VirtualFolders", where);
    int64_t n = vf.integer("NDIR", where);
    d.folders.clear();
    for (int64_t i = 0; i < n; ++i) {
        std::string v = vf.text("FILESYSTEM-" + std::to_string(i), where);
        // Cut at the last comma, since a path may hold commas itself: "/data/a,b,READ_WRITE" gives
        // "/data/a,b". Without a comma the whole text is the folder.
        auto comma = v.find_last_of(',');
        d.folders.push_back(comma == std::string::npos ? v : v.substr(0, comma));
    }
    // An NDIR of 0 or less lists nothing, and the extents are then taken to lie in the dataset's
    // own folder.
    if (d.folders.empty()) d.folders.push_back(".");
}

}  // namespace js
