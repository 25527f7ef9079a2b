/*
 * Reads and writes JavaSeis datasets: a folder of small descriptions plus two byte streams,
 * samples and trace headers, cut into extent files that may be spread over several folders.
 * Definition is turned into XML and back by paired functions; open and state pass those texts
 * through restore's fixed order, while create checks a definition and lays out the files. Frames
 * are numbered from 1 and have a fixed place in each stream, which stream_read and stream_write
 * split over the extents. TraceMap holds the live trace count of each frame and is written after
 * the data it speaks of.
 */
#include "core/javaseis/dataset.hpp"

#include <cerrno>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/endian/endian.hpp"
#include "core/javaseis/fileio.hpp"

namespace js {

namespace {

// dataset_file lists these same names to tell a dataset's files from a user's, so a name added
// here has to be added there for create to clear it.
const char *const FILE_PROPERTIES = "FileProperties.xml";
const char *const TRACE_FILE_XML = "TraceFile.xml";
const char *const TRACE_HEADERS_XML = "TraceHeaders.xml";
const char *const VIRTUAL_FOLDERS_XML = "VirtualFolders.xml";
const char *const TRACE_MAP = "TraceMap";
const char *const NAME_PROPERTIES = "Name.properties";
const char *const STATUS_PROPERTIES = "Status.properties";

// Extents hold whole frames and stay below this size where a frame allows.
const int64_t EXTENT_TARGET = int64_t(512) << 20;
// Big-endian samples are swapped chunk by chunk while the chunk is in cache.
const int64_t SWAP_CHUNK = int64_t(4) << 20;

// The member pointer picks the field, so one function serves labels, units and domains.
std::vector<std::string> column(const std::vector<Axis> &axes, std::string Axis::*field) {
    std::vector<std::string> out;
    for (const auto &a : axes) out.push_back(a.*field);
    return out;
}

// As column, for numeric fields, with `fmt` turning each value into text.
template <class T, class F>
std::string numbers(const std::vector<Axis> &axes, T Axis::*field, F fmt) {
    std::vector<std::string> out;
    for (const auto &a : axes) out.push_back(fmt(a.*field));
    return join_values(out, false);
}

std::string quoted(const std::string &s) { return join_values({s}, false); }

std::string properties_escape(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\\' || c == '=' || c == ':' || c == '#' || c == '!' || (c == ' ' && i == 0))
            out += '\\', out += c;
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

// Signed overflow is undefined in C++, so the product is checked as it is made rather than looked
// at afterwards.
int64_t mul_checked(int64_t a, int64_t b, const char *what) {
    int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) throw sysio::FormatError(std::string(what) + " is too large");
    return r;
}

// Refuses a value outside 32 bits instead of letting the cast cut it.
int as_int(int64_t v, const std::string &what) {
    if (v < INT32_MIN || v > INT32_MAX) throw sysio::FormatError(what + ": " + std::to_string(v) + " is out of range");
    return static_cast<int>(v);
}

// Has to pass before anything computes sizes from a definition: nframes and the sample products
// multiply without checks of their own.
void validate(const Definition &d) {
    const std::string where = FILE_PROPERTIES;
    if (d.axes.size() < 2)
        throw sysio::FormatError(where + ": a dataset needs at least 2 axes, not " + std::to_string(d.axes.size()));
    int64_t total = 1;
    for (const auto &a : d.axes) {
        if (a.length < 1)
            throw sysio::FormatError(where + ": axis " + a.label + " has length " + std::to_string(a.length));
        // Every length is at least 1, so no partial product exceeds the total; once the total
        // fits, so does any product of some of the axes.
        total = mul_checked(total, a.length, "the dataset");
    }
    // The same bound in bytes, at 4 bytes a sample.
    mul_checked(total, 4, "the dataset");
    if (d.trace_format != "FLOAT")
        throw sysio::FormatError("Trace format " + d.trace_format + " is not supported (only FLOAT)");
    if (d.header_length < 0) throw sysio::FormatError(where + ": HeaderLengthBytes " + std::to_string(d.header_length));
    // A header of unknown format has element size 0 and is passed over here, so a dataset holding
    // one can still be opened.
    for (const auto &h : d.headers)
        if (h.element_bytes() && (h.count < 0 || h.offset < 0 || h.offset + h.bytes() > d.header_length))
            throw sysio::FormatError(where + ": header " + h.label + " lies outside HeaderLengthBytes");
}

// Checks that the name can serve as a plain file name and that the extents hold the whole stream.
// For 100 bytes in extents of 40, 3 files will do (120), 2 are refused (80). An empty stream, as
// with a header length of 0, needs no extents.
void validate_extents(const Extents &e, int64_t total) {
    if (e.name.empty() || e.name.find('/') != std::string::npos || e.name == "." || e.name == "..")
        throw sysio::FormatError(e.name + ".xml: unusable extent name " + e.name);
    if (total > 0 && (e.extsize <= 0 || e.maxfile <= 0 || mul_checked(e.extsize, e.maxfile, "an extent set") < total))
        throw sysio::FormatError(e.name + ".xml: extents of " + std::to_string(e.extsize) + " bytes in " +
                                 std::to_string(e.maxfile) + " files cannot hold " + std::to_string(total) +
                                 " bytes");
}

// The wanted set may be the root itself, as extents_xml writes it, or a direct child, as
// file_properties_xml does. The reference points into `root`, which must outlive it.
const Parset &find_set(const Parset &root, const std::string &name, const std::string &where) {
    if (root.name == name) return root;
    if (const Parset *p = root.child(name)) return *p;
    throw sysio::FormatError(where + ": no parset " + name);
}

// True for the stem followed by at least one character, all of them digits or dots: "TraceFile0"
// fits the stem "TraceFile", while "TraceFile" and "TraceFile.xml" do not.
bool digits_after(const std::string &name, const std::string &stem) {
    return name.size() > stem.size() && name.compare(0, stem.size(), stem) == 0 &&
           name.find_first_not_of("0123456789.", stem.size()) == std::string::npos;
}

// A file a dataset of ours may hold (a dataset left half made included).
bool dataset_file(const std::string &name) {
    // The fixed names also count with ".tmp" and digits or dots behind them, so that half-written
    // files are recognised too.
    for (const char *f : {FILE_PROPERTIES, TRACE_FILE_XML, TRACE_HEADERS_XML, VIRTUAL_FOLDERS_XML, TRACE_MAP,
                          NAME_PROPERTIES, STATUS_PROPERTIES}) {
        if (name == f || digits_after(name, std::string(f) + ".tmp")) return true;
    }
    return digits_after(name, "TraceFile") || digits_after(name, "TraceHeaders");
}

void remove_dataset_files(const std::string &dir) {
    // The names are gathered before the first removal, because what readdir returns is unspecified
    // for entries removed during the scan.
    std::vector<std::string> names;
    DIR *d = ::opendir(dir.c_str());
    if (!d) throw sysio::SysError(errno, dir);
    while (dirent *e = ::readdir(d))
        if (dataset_file(e->d_name)) names.push_back(e->d_name);
    ::closedir(d);
    // A file already gone is as good as removed; any other failure stops here, with the files
    // before it already deleted.
    for (const auto &n : names)
        if (::unlink(join_path(dir, n).c_str()) != 0 && errno != ENOENT) throw sysio::SysError(errno, join_path(dir, n));
}

// Empty, or holding nothing but dataset files.
bool only_dataset_files(const std::string &dir) {
    // One foreign name is enough for false. The two dot entries are in every listing and do not
    // count.
    DIR *d = ::opendir(dir.c_str());
    if (!d) throw sysio::SysError(errno, dir);
    bool ours = true;
    while (dirent *e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != ".." && !dataset_file(n)) ours = false;
    }
    ::closedir(d);
    return ours;
}

// Big-endian samples in place, n bytes from a 4-byte aligned buf.
void swap_samples(char *buf, int64_t n) {
    // Swapping is its own inverse, so reading and writing share this. The count is in whole
    // samples: bytes beyond a multiple of 4 would stay as they are, which is why chunks are
    // multiples of 4.
    endian::swap32(reinterpret_cast<uint32_t *>(buf), static_cast<size_t>(n / 4));
}

}  // namespace

// ------------------------------------------------------------------ definition

int HeaderProp::element_bytes() const {
    // Zero stands for an unknown format: lay_out_headers refuses it, validate skips it.
    if (format == "INTEGER" || format == "FLOAT") return 4;
    if (format == "DOUBLE" || format == "LONG") return 8;
    if (format == "SHORT") return 2;
    if (format == "BYTESTRING" || format == "BYTE") return 1;
    return 0;
}

// The first two axes make up a frame, and the rest multiply into the count: lengths 500, 24, 10, 3
// give 30 frames. With two axes the dataset is a single frame.
int64_t Definition::nframes() const {
    int64_t n = 1;
    for (size_t i = 2; i < axes.size(); ++i) n *= axes[i].length;
    return n;
}

int64_t Definition::trace_bytes() const { return nsamples() * 4; }

// The first header with the label wins, and null means there is none. The pointer goes into
// `headers` and is stale once that vector changes.
const HeaderProp *Definition::header(const std::string &label) const {
    for (const auto &h : headers)
        if (h.label == label) return &h;
    return nullptr;
}

// Packs the headers in their given order without padding between them, overwriting their offsets,
// and returns the length rounded up to 4. Sizes 4, 2 and 8 get offsets 0, 4 and 6; the end at 14
// becomes 16.
int64_t lay_out_headers(std::vector<HeaderProp> &headers) {
    int64_t off = 0;
    for (auto &h : headers) {
        if (!h.element_bytes()) throw sysio::FormatError("header " + h.label + ": unknown format " + h.format);
        if (h.count < 1) throw sysio::FormatError("header " + h.label + ": element count below 1");
        // Compared by subtraction, before the addition, so that each offset and the running total
        // stay within an int.
        if (off > INT32_MAX - h.bytes()) throw sysio::FormatError("header " + h.label + ": trace headers too long");
        h.offset = static_cast<int>(off);
        off += h.bytes();
    }
    return (off + 3) / 4 * 4;
}

// state() hands this text to restore, so a key written here must stay readable by
// parse_file_properties. The dataset's descriptive name is not part of it; create writes that to
// its own file.
std::string file_properties_xml(const Definition &d) {
    Parset root{"JavaSeis Metadata", {}, {}};
    Parset &fp = root.add_child("FileProperties");
    fp.set("JavaSeisVersion", "string", " " + d.version + " ");
    fp.set("DataType", "string", " " + d.data_type + " ");
    fp.set("TraceFormat", "string", " " + d.trace_format + " ");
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
    for (size_t i = 0; i < d.headers.size(); ++i) {
        const HeaderProp &h = d.headers[i];
        // The number only keeps the entry names apart; the reader ignores it and takes the entries
        // in the order they stand.
        Parset &e = tp.add_child("entry_" + std::to_string(i));
        e.set("label", "string", " " + h.label + " ");
        e.set("description", "string", quoted(h.description));
        e.set("format", "string", " " + h.format + " ");
        e.set("elementCount", "int", " " + format_int(h.count) + " ");
        e.set("byteOffset", "int", " " + format_int(h.offset) + " ");
    }
    return to_xml(root);
}

// Fills `d` from the text. Optional keys fall back to a default, while those read without a find()
// first are taken as required. Nothing here checks that sizes make sense; restore calls validate
// for that.
void parse_file_properties(const std::string &xml, Definition &d) {
    const std::string where = FILE_PROPERTIES;
    Parset root = parse_parset(xml, where);
    const Parset &fp = find_set(root, "FileProperties", where);
    // Without the key, the version already in `d` stays.
    if (fp.find("JavaSeisVersion")) d.version = fp.text("JavaSeisVersion", where);
    d.data_type = fp.find("DataType") ? fp.text("DataType", where) : std::string("CUSTOM");
    d.trace_format = fp.text("TraceFormat", where);
    std::string order = fp.find("ByteOrder") ? fp.text("ByteOrder", where) : std::string("BIG_ENDIAN");
    if (order != "LITTLE_ENDIAN" && order != "BIG_ENDIAN")
        throw sysio::FormatError(where + ": unknown ByteOrder " + order);
    d.little_endian = order == "LITTLE_ENDIAN";
    // A missing key means mapped, and any text other than "true" means not mapped.
    d.mapped = !fp.find("Mapped") || fp.text("Mapped", where) == "true";
    int64_t ndim = fp.integer("DataDimensions", where);
    // Bounded before it is cast to size_t and used as a loop limit. One axis passes here but is
    // refused by validate, which asks for two.
    if (ndim < 1 || ndim > 16) throw sysio::FormatError(where + ": DataDimensions " + std::to_string(ndim));
    auto labels = fp.list("AxisLabels", where);
    auto lengths = fp.ints("AxisLengths", where);
    auto lor = fp.ints("LogicalOrigins", where), ldl = fp.ints("LogicalDeltas", where);
    auto por = fp.doubles("PhysicalOrigins", where), pdl = fp.doubles("PhysicalDeltas", where);
    std::vector<std::string> units, domains;
    if (fp.find("AxisUnits")) units = fp.list("AxisUnits", where);
    if (fp.find("AxisDomains")) domains = fp.list("AxisDomains", where);
    size_t n = static_cast<size_t>(ndim);
    // Longer lists are accepted and their surplus ignored; a shorter one would be read past its
    // end below.
    for (auto sz : {labels.size(), lengths.size(), lor.size(), ldl.size(), por.size(), pdl.size()})
        if (sz < n) throw sysio::FormatError(where + ": fewer axis values than DataDimensions");
    d.axes.clear();
    for (size_t i = 0; i < n; ++i) {
        Axis a;
        a.label = labels[i];
        // Units and domains are optional, even one by one: an axis beyond the end of either list
        // gets UNKNOWN.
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
    // Emptied first, so a Definition used again does not keep headers of an earlier parse.
    d.headers.clear();
    if (const Parset *tp = root.child("TraceProperties")) {
        for (const auto &e : tp->children) {
            HeaderProp h;
            h.label = e.text("label", where);
            h.description = e.find("description") ? e.text("description", where) : std::string();
            h.format = e.text("format", where);
            // The counts and offsets come as 64-bit integers but are kept as int, hence the range
            // check.
            h.count = as_int(e.integer("elementCount", where), where + ": elementCount");
            h.offset = as_int(e.integer("byteOffset", where), where + ": byteOffset");
            d.headers.push_back(h);
        }
    }
}

std::string extents_xml(const Extents &e) {
    Parset root{"ExtentManager", {}, {}};
    root.set("VFIO_VERSION", "string", " " + e.version + " ");
    root.set("VFIO_EXTSIZE", "long", " " + format_int(e.extsize) + " ");
    root.set("VFIO_MAXFILE", "int", " " + format_int(e.maxfile) + " ");
    root.set("VFIO_MAXPOS", "long", " " + format_int(e.maxpos) + " ");
    root.set("VFIO_EXTNAME", "string", " " + e.name + " ");
    root.set("VFIO_POLICY", "string", " " + e.policy + " ");
    return to_xml(root);
}

// Name, version and policy keep what `e` held before when their keys are absent; the extent size
// and the file count have no such fallback.
void parse_extents(const std::string &xml, const std::string &where, Extents &e) {
    Parset root = parse_parset(xml, where);
    const Parset &em = find_set(root, "ExtentManager", where);
    if (em.find("VFIO_VERSION")) e.version = em.text("VFIO_VERSION", where);
    e.extsize = em.integer("VFIO_EXTSIZE", where);
    e.maxfile = em.integer("VFIO_MAXFILE", where);
    // Zero when absent does no harm to reading, which goes by extent size and file count alone.
    e.maxpos = em.find("VFIO_MAXPOS") ? em.integer("VFIO_MAXPOS", where) : 0;
    if (em.find("VFIO_EXTNAME")) e.name = em.text("VFIO_EXTNAME", where);
    if (em.find("VFIO_POLICY")) e.policy = em.text("VFIO_POLICY", where);
}

// The order of the folders is part of the format: extent k is looked for first in folder k modulo
// their number.
std::string virtual_folders_xml(const Definition &d) {
    Parset root{"VirtualFolders", {}, {}};
    root.set("NDIR", "int", " " + format_int(static_cast<int64_t>(d.folders.size())) + " ");
    for (size_t i = 0; i < d.folders.size(); ++i)
        root.set("FILESYSTEM-" + std::to_string(i), "string", quoted(d.folders[i] + ",READ_WRITE"));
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
        // Cut at the last comma, because the folder may contain commas itself: "/a,b,READ_WRITE"
        // gives "/a,b". Without a comma the whole text is the folder.
        auto comma = v.find_last_of(',');
        d.folders.push_back(comma == std::string::npos ? v : v.substr(0, comma));
    }
    // A count of zero or less leaves the loop unentered, and the dataset's own folder stands in;
    // extent_path divides by the number of folders.
    if (d.folders.empty()) d.folders.push_back(".");
}

// ------------------------------------------------------------------ dataset

Dataset Dataset::open(const std::string &dir) {
    if (!is_directory(dir)) throw sysio::SysError(file_exists(dir) ? ENOTDIR : ENOENT, dir);
    // The order is the one restore indexes by. The first three files are required, while a missing
    // folder list becomes an empty string, which restore does not parse.
    std::vector<std::string> state{read_file(join_path(dir, FILE_PROPERTIES)),
                                   read_file(join_path(dir, TRACE_FILE_XML)),
                                   read_file(join_path(dir, TRACE_HEADERS_XML)),
                                   file_exists(join_path(dir, VIRTUAL_FOLDERS_XML))
                                       ? read_file(join_path(dir, VIRTUAL_FOLDERS_XML))
                                       : std::string()};
    return restore(dir, state);
}

// Builds a dataset from the four texts without reading a file, so the result of state() is enough
// to make an equal one for the same folder.
Dataset Dataset::restore(const std::string &dir, const std::vector<std::string> &state) {
    if (state.size() != 4) throw sysio::FormatError("dataset state of " + std::to_string(state.size()) + " parts");
    Dataset ds;
    ds.dir_ = dir;
    Definition &d = ds.def_;
    parse_file_properties(state[0], d);
    parse_extents(state[1], TRACE_FILE_XML, d.traces);
    parse_extents(state[2], TRACE_HEADERS_XML, d.trace_headers);
    if (!state[3].empty()) parse_virtual_folders(state[3], d);
    // Comes before nframes() and trace_bytes() are used, whose plain products are only known to
    // fit after it.
    validate(d);
    int64_t frame_count = mul_checked(d.nframes(), d.ntraces(), "the dataset");
    // Both streams are sized for full frames, whatever the live counts are, as each frame has a
    // fixed place.
    validate_extents(d.traces, mul_checked(frame_count, d.trace_bytes(), "the sample stream"));
    validate_extents(d.trace_headers, mul_checked(frame_count, d.header_length, "the header stream"));
    return ds;
}

// Same parts in the same order as restore expects. The folder path is not among them and has to be
// passed along separately.
std::vector<std::string> Dataset::state() const {
    return {file_properties_xml(def_), extents_xml(def_.traces), extents_xml(def_.trace_headers),
            virtual_folders_xml(def_)};
}

// Lays out an empty dataset at full size, replacing one that is already there. The steps run from
// clearing the old files through folders, extents and map to the descriptions, with
// FileProperties.xml last.
Dataset Dataset::create(const std::string &dir, Definition def, const std::vector<std::string> &secondaries) {
    // Before any file is touched, so a refused definition leaves an existing dataset as it was.
    validate(def);
    if (is_directory(dir)) {
        if (file_exists(join_path(dir, FILE_PROPERTIES))) {
            // replacing a dataset: drop its extents in secondary folders made for
            // it (a folder shared with other datasets is left alone)
            try {
                Dataset old = open(dir);
                const std::string own = absolute_path(dir);
                for (size_t f = 0; f < old.def_.folders.size(); ++f) {
                    const std::string folder = old.folder_path(f);
                    // A folder made for this dataset ends in the dataset's own absolute path with
                    // something before it. For /data/a, /sec/data/a qualifies; /data/a itself and
                    // a shared /sec do not.
                    if (folder.size() <= own.size() || folder.compare(folder.size() - own.size(), own.size(), own) != 0)
                        continue;
                    // Every extent number is tried in every such folder, since extent_path allows
                    // an extent to lie in any of them. Results are ignored, as most numbers will
                    // not be found in a given folder.
                    for (const Extents *e : {&old.def_.traces, &old.def_.trace_headers})
                        for (int64_t k = 0; k < e->maxfile; ++k)
                            ::unlink(join_path(folder, e->name + std::to_string(k)).c_str());
                }
            } catch (const std::exception &) {
                // an unreadable old description: its own folder is cleared below
            }
            ::unlink(join_path(dir, FILE_PROPERTIES).c_str());
        } else if (!only_dataset_files(dir)) {
            throw sysio::SysError(EEXIST, dir);  // a folder with other content is never taken over
        }
        // FileProperties.xml was unlinked ahead of this, so a stop halfway leaves a folder that
        // open refuses, not a dataset with holes.
        remove_dataset_files(dir);  // other files (a user's notes) stay
    }
    make_dirs(dir);

    Dataset ds;
    ds.dir_ = dir;
    def.folders.clear();
    std::string abs = absolute_path(dir);
    // The full path of the dataset is repeated below each secondary root, which keeps datasets
    // apart there: root /sec with /data/a gives /sec/data/a. The leading slashes are cut so that
    // the join does not start at the root again.
    for (const auto &s : secondaries)
        def.folders.push_back(s == "." ? s : join_path(absolute_path(s), abs.substr(abs.find_first_not_of('/'))));
    if (def.folders.empty()) def.folders.push_back(".");
    ds.def_ = def;
    // All folders have to be there before the first extent is created in them.
    for (size_t f = 0; f < def.folders.size(); ++f) make_dirs(ds.folder_path(f));

    Definition &d = ds.def_;
    const int64_t nfr = d.nframes();
    const int64_t frame_bytes = d.ntraces() * d.trace_bytes();
    const int64_t nfold = static_cast<int64_t>(d.folders.size());
    // Whole frames per extent, at least one even when a frame exceeds the target, and no more than
    // there are. Frames of 200 MiB go 2 to an extent, so 10 frames take 5.
    int64_t per = std::min(nfr, std::max<int64_t>(1, EXTENT_TARGET / frame_bytes));
    int64_t next = (nfr + per - 1) / per;
    // Too few extents would leave folders unused, so smaller ones are made, down to one frame
    // each. With 10 small frames and 3 folders, 1 extent of 10 becomes 3 of up to 4.
    if (next < nfold) {
        next = std::min(nfr, nfold);
        per = (nfr + next - 1) / next;
    }
    // Counted again because rounding `per` up can leave fewer files than asked for: 10 frames over
    // 7 folders give 2 per extent, and so 5 extents, not 7.
    next = (nfr + per - 1) / per;
    // Both streams use the same frames per extent, so the samples and headers of a frame lie in
    // extents of the same number.
    for (Extents *e : {&d.traces, &d.trace_headers}) {
        int64_t bytes_per_frame = e == &d.traces ? frame_bytes : d.ntraces() * d.header_length;
        e->maxpos = nfr * bytes_per_frame;
        e->extsize = per * bytes_per_frame;
        // Without trace headers the stream is empty and gets no files.
        e->maxfile = e->maxpos > 0 ? next : 0;
        for (int64_t k = 0; k < e->maxfile; ++k) {
            // The last extent takes only what is left: 10 frames at 4 per extent make files of 4,
            // 4 and 2 frames.
            int64_t size = std::min(e->extsize, e->maxpos - k * e->extsize);
            create_sized(join_path(ds.folder_path(static_cast<size_t>(k % nfold)), e->name + std::to_string(k)),
                         size);
        }
    }
    // Four bytes per frame, the slot that fold reads and write_frame fills at (iframe - 1) * 4.
    create_sized(join_path(dir, TRACE_MAP), nfr * 4);
    write_file_atomic(join_path(dir, TRACE_FILE_XML), extents_xml(d.traces));
    write_file_atomic(join_path(dir, TRACE_HEADERS_XML), extents_xml(d.trace_headers));
    write_file_atomic(join_path(dir, VIRTUAL_FOLDERS_XML), virtual_folders_xml(d));
    write_file_atomic(join_path(dir, NAME_PROPERTIES),
                      "#JavaSeis Name Properties\nDescriptiveName=" + properties_escape(d.name) + "\n");
    write_file_atomic(join_path(dir, STATUS_PROPERTIES), "#JavaSeis Status Properties\nHasTraces=false\n");
    // last, so a folder is a dataset only once everything it names exists
    write_file_atomic(join_path(dir, FILE_PROPERTIES), file_properties_xml(d));
    return ds;
}

// "." stands for the dataset's own folder. An index out of range throws, through at().
std::string Dataset::folder_path(size_t i) const {
    const std::string &f = def_.folders.at(i);
    return f == "." ? dir_ : join_path(dir_, f);
}

// Looks first where create puts extent k, then in the other folders in turn: with 3 folders,
// extent 4 is tried in 1, 2, 0. If it is in none, the first place is returned, or named in the
// error when the file must exist.
std::string Dataset::extent_path(const Extents &e, int64_t k, bool must_exist) const {
    std::string name = e.name + std::to_string(k);
    size_t n = def_.folders.size();
    size_t first = static_cast<size_t>(k % static_cast<int64_t>(n));
    for (size_t i = 0; i < n; ++i) {
        std::string p = join_path(folder_path((first + i) % n), name);
        if (file_exists(p)) return p;
    }
    std::string p = join_path(folder_path(first), name);
    if (must_exist) throw sysio::SysError(ENOENT, p);
    return p;
}

// Returns the number of bytes read without a gap from `pos`, which falls short of `n` at the end
// of a file or of the extents. An extent file that is missing altogether throws ENOENT instead.
int64_t Dataset::stream_read(const Extents &e, int64_t pos, char *buf, int64_t n) const {
    int64_t done = 0;
    while (done < n) {
        // With extents of 1000 bytes, 800 bytes from 2500 are read as 500 from offset 500 of
        // extent 2 and 300 from the start of extent 3. For n = 0 the loop is not entered, so an
        // empty stream with extent size 0 causes no division by zero.
        int64_t k = (pos + done) / e.extsize, off = (pos + done) % e.extsize;
        if (k >= e.maxfile) break;
        int64_t len = std::min(n - done, e.extsize - off);
        int64_t got = pread_at(extent_path(e, k, true), off, buf + done, len);
        done += got;
        // Stops at the first short read even if later extents exist, so the count never spans a
        // hole.
        if (got < len) break;
    }
    return done;
}

// Splits as stream_read does, but running past the extents is an error here, and the parts before
// it are then already written. Extents must exist, since this creates none.
void Dataset::stream_write(const Extents &e, int64_t pos, const char *buf, int64_t n) const {
    int64_t done = 0;
    while (done < n) {
        int64_t k = (pos + done) / e.extsize, off = (pos + done) % e.extsize;
        if (k >= e.maxfile) throw sysio::FormatError(e.name + ": write past the last extent");
        int64_t len = std::min(n - done, e.extsize - off);
        pwrite_at(extent_path(e, k, true), off, buf + done, len);
        done += len;
    }
}

// Frames count from 1, so every stream position below uses iframe - 1.
void Dataset::check_frame(int64_t iframe) const {
    if (iframe < 1 || iframe > def_.nframes())
        throw std::out_of_range("frame " + std::to_string(iframe) + " outside 1.." +
                                std::to_string(def_.nframes()));
}

// The number of live traces in a frame. Without a map, or where the description says there is
// none, every frame counts as full.
int32_t Dataset::fold(int64_t iframe) const {
    check_frame(iframe);
    const int64_t ntr = def_.ntraces();
    std::string path = join_path(dir_, TRACE_MAP);
    if (!def_.mapped || !file_exists(path)) return static_cast<int32_t>(ntr);
    char b[4] = {0, 0, 0, 0};
    if (pread_at(path, (iframe - 1) * 4, b, 4) < 4) return 0;  // map not grown that far: nothing written
    int32_t v = endian::get_i32(b, def_.little_endian);
    // A count that is impossible in the declared byte order is tried in the other one. In a
    // dataset of 24 traces, 24 stored the other way round reads as 402653184 and is put right
    // here. A value possible as declared is taken as it is.
    if (v < 0 || v > ntr) v = endian::get_i32(b, !def_.little_endian);
    if (v < 0 || v > ntr)
        throw sysio::FormatError("TraceMap: frame " + std::to_string(iframe) + " has an impossible fold");
    return v;
}

// Fills `out` with a whole frame, so it must have room for all traces, not just the live ones:
// those come first, and zeros follow.
void Dataset::read_frame(int64_t iframe, float *out) const {
    const int64_t ntr = def_.ntraces(), tb = def_.trace_bytes();
    // fold also checks the frame number, before a position is computed from it.
    const int64_t live = fold(iframe);
    const int64_t pos = (iframe - 1) * ntr * tb, n = live * tb;
    char *buf = reinterpret_cast<char *>(out);
    // Without swapping there is nothing to gain from chunks, so the frame is read in one step.
    const int64_t step = def_.little_endian ? n : SWAP_CHUNK;
    for (int64_t off = 0; off < n; off += step) {
        int64_t len = std::min(step, n - off);
        // Missing samples are an error, because the map says these traces are live.
        if (stream_read(def_.traces, pos + off, buf + off, len) < len)
            throw sysio::FormatError(def_.traces.name + ": frame " + std::to_string(iframe) +
                                     " is cut short (the dataset is truncated)");
        if (!def_.little_endian) swap_samples(buf + off, len);
    }
    // Samples past the live traces are not read from disk at all.
    std::memset(buf + n, 0, static_cast<size_t>((ntr - live) * tb));
}

// Reads the headers of all traces, live or not. Where the stream ends early the rest is zeroed,
// unlike read_frame, which refuses a short stream.
void Dataset::read_frame_headers(int64_t iframe, char *out) const {
    check_frame(iframe);
    const int64_t n = def_.ntraces() * def_.header_length;
    int64_t got = stream_read(def_.trace_headers, (iframe - 1) * n, out, n);
    std::memset(out + got, 0, static_cast<size_t>(n - got));
}

// Writes `ntr` traces with their headers and clears the rest of the frame. `fold` says how many
// are live; read_frame returns that many from the start, so live traces must come first. Both
// counts are checked before the first byte is written.
void Dataset::write_frame(int64_t iframe, const float *trcs, int64_t ntr, const char *hdrs, int32_t fold) const {
    check_frame(iframe);
    const int64_t ntraces = def_.ntraces(), tb = def_.trace_bytes(), hl = def_.header_length;
    if (ntr < 0 || ntr > ntraces)
        throw std::invalid_argument(std::to_string(ntr) + " traces given for a frame of " +
                                    std::to_string(ntraces));
    if (fold < 0 || fold > ntr)
        throw std::invalid_argument("fold " + std::to_string(fold) + " with " + std::to_string(ntr) +
                                    " traces given");
    const int64_t pos = (iframe - 1) * ntraces * tb;
    const char *src = reinterpret_cast<const char *>(trcs);
    if (def_.little_endian) {
        stream_write(def_.traces, pos, src, ntr * tb);
    } else {
        // Samples are swapped in a copy, as the caller's are const. The buffer holds at most one
        // chunk; with ntr = 0 it is empty, but then the loop, which steps by its size, is not
        // entered.
        std::vector<char> tmp(static_cast<size_t>(std::min<int64_t>(SWAP_CHUNK, ntr * tb)));
        for (int64_t off = 0; off < ntr * tb; off += static_cast<int64_t>(tmp.size())) {
            int64_t len = std::min<int64_t>(static_cast<int64_t>(tmp.size()), ntr * tb - off);
            std::memcpy(tmp.data(), src + off, static_cast<size_t>(len));
            swap_samples(tmp.data(), len);
            stream_write(def_.traces, pos + off, tmp.data(), len);
        }
    }
    if (ntr < ntraces) {
        // a rewritten frame keeps no traces of an earlier, fuller one
        std::vector<char> zeros(static_cast<size_t>((ntraces - ntr) * std::max(tb, hl)), 0);
        // One block of zeros serves both streams, being sized by the longer of a trace and its
        // headers.
        stream_write(def_.traces, pos + ntr * tb, zeros.data(), (ntraces - ntr) * tb);
        stream_write(def_.trace_headers, (iframe - 1) * ntraces * hl + ntr * hl, zeros.data(),
                     (ntraces - ntr) * hl);
    }
    // With a header length of 0 this and the clearing above write nothing.
    stream_write(def_.trace_headers, (iframe - 1) * ntraces * hl, hdrs, ntr * hl);
    // the map last: a live count never names traces not yet on disk
    char b[4];
    endian::put_u32(b, static_cast<uint32_t>(fold), def_.little_endian);
    pwrite_at(join_path(dir_, TRACE_MAP), (iframe - 1) * 4, b, 4);
    mark_has_traces();
}

// Turns the status to true at the first frame written. Reading it first spares every later frame
// the rewrite, which replaces the whole file. A status that cannot be read counts as not yet set.
void Dataset::mark_has_traces() const {
    std::string path = join_path(dir_, STATUS_PROPERTIES);
    std::string text;
    try {
        text = read_file(path);
    } catch (const sysio::SysError &) {
    }
    if (text.find("HasTraces=true") != std::string::npos) return;
    write_file_atomic(path, "#JavaSeis Status Properties\nHasTraces=true\n");
}

// ------------------------------------------------------------------ stock properties

const std::vector<HeaderProp> &stock_table() {
    // The offsets are all 0 here and get their values from lay_out_headers. The order matters as
    // well, since stock_headers takes the table from its start up to FRAME.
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

// The entries up to FRAME, that one included: 19 headers, each a single 4-byte element. Built
// once, at the first call, and shared, so a caller that lays them out needs a copy.
const std::vector<HeaderProp> &stock_headers() {
    static const std::vector<HeaderProp> minimal = [] {
        std::vector<HeaderProp> out;
        for (const auto &h : stock_table()) {
            out.push_back(h);
            if (h.label == "FRAME") break;
        }
        return out;
    }();
    return minimal;
}

}  // namespace js
