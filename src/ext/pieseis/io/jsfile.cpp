// JavaSeis datasets: open for reading, create for writing, frame by frame.
// A dataset object pickles as its path and definition, so copies in worker
// processes read and write frames without coordination.
#include <unistd.h>

#include "kit/core_errors.hpp"
#include "kit/kit.hpp"
#include "kit/paths.hpp"

#include "core/javaseis/dataset.hpp"

namespace py = pybind11;

namespace {

// Binds the C++ dataset core to Python. Each Python dataset object carries plain attributes for
// the caller to look at, plus a capsule in _core that holds a shared pointer to an immutable
// js::Dataset. The constructor and _restore both end in attach, which sets these attributes, and
// the frame methods then get the core back through core_of. Arguments are checked and converted
// while the GIL is held, and frame reads and writes run without it, on plain C++ memory. For a new
// dataset, create turns the keywords into a js::Definition and checks it in full before the core
// is asked to make anything.
const char *const CAPSULE = "pieseis.io.jsfile.Dataset";
using CorePtr = std::shared_ptr<const js::Dataset>;

// The capsule owns a heap-allocated shared pointer, not the dataset itself. When Python frees the
// capsule only that one reference goes, so a call still holding a copy from core_of keeps a live
// dataset.
py::capsule wrap(js::Dataset ds) {
    auto *holder = new CorePtr(std::make_shared<const js::Dataset>(std::move(ds)));
    return py::capsule(holder, CAPSULE, [](PyObject *o) {
        delete static_cast<CorePtr *>(PyCapsule_GetPointer(o, CAPSULE));
    });
}

// Returns a copy of the shared pointer, so the dataset outlives the call even if another thread
// replaces _core while the GIL is released. PyCapsule_GetPointer compares the capsule's name with
// CAPSULE; for another object it returns null with a Python error set, which is then thrown.
CorePtr core_of(py::handle self) {
    py::object cap = self.attr("_core");
    void *p = PyCapsule_GetPointer(cap.ptr(), CAPSULE);
    if (!p) throw py::error_already_set();
    return *static_cast<CorePtr *>(p);
}

// The pointer to member selects which field of js::Axis is gathered, so one template serves texts,
// whole numbers and reals. Entry i of the result belongs to axis i.
template <class T>
py::list to_list(const std::vector<js::Axis> &axes, T js::Axis::*field) {
    py::list out;
    for (const auto &a : axes) out.append(py::cast(a.*field));
    return out;
}

// Copies the definition into a fresh instance of cls. The values are new Python objects, so
// changing them later does not reach the core that reads and writes frames.
py::object file_properties(py::handle cls, const js::Definition &d) {
    py::object fp = cls();
    fp.attr("nr_dimensions") = py::int_(d.axes.size());
    fp.attr("data_type") = py::str(d.data_type);
    fp.attr("trace_format") = py::str(d.trace_format);
    fp.attr("byte_order") = py::str(d.little_endian ? "LITTLE_ENDIAN" : "BIG_ENDIAN");
    fp.attr("axis_labels") = to_list(d.axes, &js::Axis::label);
    fp.attr("axis_units") = to_list(d.axes, &js::Axis::unit);
    fp.attr("axis_domains") = to_list(d.axes, &js::Axis::domain);
    fp.attr("axis_lengths") = to_list(d.axes, &js::Axis::length);
    fp.attr("logical_origins") = to_list(d.axes, &js::Axis::lorigin);
    fp.attr("logical_deltas") = to_list(d.axes, &js::Axis::ldelta);
    fp.attr("physical_origins") = to_list(d.axes, &js::Axis::porigin);
    fp.attr("physical_deltas") = to_list(d.axes, &js::Axis::pdelta);
    py::list labels;
    for (const auto &h : d.headers) labels.append(py::str(h.label));
    fp.attr("header_labels") = labels;
    fp.attr("header_length_bytes") = py::int_(d.header_length);
    return fp;
}

// Gives self the attributes that the other methods rely on. _landing is not among them: it exists
// only after frames_into has been called, so readers of it need a default.
void attach(py::handle self, py::handle fprops_cls, py::object path, const std::string &mode, js::Dataset ds) {
    self.attr("path") = path;
    self.attr("mode") = py::str(mode);
    self.attr("file_properties") = file_properties(fprops_cls, ds.def());
    self.attr("empty_frames") = py::int_(ds.empty_frames());
    // Moving ds away has to come last, because file_properties and empty_frames are taken from it
    // above.
    self.attr("_core") = wrap(std::move(ds));
}

// "key[i]", naming one value of a per-axis keyword
std::string item_name(const char *key, size_t i) { return std::string(key) + "[" + std::to_string(i) + "]"; }

// The items of a keyword that holds one value per axis: a list, a tuple, an
// array or another iterable, never a text or a mapping.
py::list axis_items(py::handle value, const char *key) {
    kit::refuse_masked(value, key);
    // These three are iterable too, so list() would accept them and yield characters, byte numbers
    // or keys: "ab" would pass as the values of two axes.
    if (!PyUnicode_Check(value.ptr()) && !PyBytes_Check(value.ptr()) && !PyDict_Check(value.ptr())) {
        try {
            return py::list(py::reinterpret_borrow<py::object>(value));
        } catch (py::error_already_set &e) {
            // A TypeError is what Python raises for something that cannot be iterated, and it
            // leads to the message below. Another kind of error, raised by the iterable while it
            // runs, reaches the caller unchanged.
            if (!e.matches(PyExc_TypeError)) throw;
        }
    }
    kit::raise_obj(PyExc_TypeError, kit::format("{} must be a list of one value per axis, not {}", key,
                                                py::str(Py_TYPE(value.ptr())->tp_name)));
}

// A text a description holds: one that its XML list reads back as it was
// written (blanks are quoted there; a double quote, a line end or another
// control character would change it or the list around it).
std::string description_text(py::handle item, const std::string &name) {
    if (!py::isinstance<py::str>(item))
        kit::raise_obj(PyExc_TypeError, kit::format("{} must be a text, not {}: {!r}", name,
                                                    py::str(Py_TYPE(item.ptr())->tp_name), item));
    std::string s;
    try {
        s = item.attr("encode")("utf-8").cast<std::string>();
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ValueError)) throw;
        kit::raise_obj(PyExc_ValueError, kit::format("{} = {!r} is no valid text", name, item));
    }
    // The bytes must be read as unsigned. With a signed char, the UTF-8 bytes of an accented
    // letter (0xC3 0xA9 for é) would be negative, fall below 0x20 and be refused as control
    // characters.
    for (unsigned char c : s)
        if (c < 0x20 || c == '"')
            kit::raise_obj(PyExc_ValueError,
                           kit::format("{} = {!r}: a double quote, a line end or another control character in it "
                                       "would not read back",
                                       name, item));
    // U+FFFE and U+FFFF are text to Python, and no XML parser reads a document holding them
    const std::string fault = js::xml_fault(s);
    if (!fault.empty())
        kit::raise_obj(PyExc_ValueError, kit::format("{} = {!r} {}: no XML parser would read the dataset's "
                                                     "description",
                                                     name, item, fault));
    return s;
}

// Optional per-axis keyword: its items, each made a T by conv(item, its name),
// or `dflt` on every axis.
template <class T, class Conv>
std::vector<T> per_axis(const py::dict &kw, const char *key, size_t n, T dflt, Conv conv) {
    std::vector<T> out(n, dflt);
    // An explicit None counts the same as a keyword left out: the default stands on every axis.
    if (!kw.contains(key) || kw[key].is_none()) return out;
    py::list items = axis_items(kw[key], key);
    // The count must match exactly; a single value is not spread over the axes. One unit given for
    // three axes is refused.
    if (items.size() != n)
        kit::raise(PyExc_ValueError, std::string(key) + " holds " + std::to_string(items.size()) +
                                         " values for " + std::to_string(n) + " axes");
    // Each item is converted under its own name, so a refusal of the third unit speaks of
    // axis_units[2].
    for (size_t i = 0; i < n; ++i) out[i] = conv(items[i], item_name(key, i));
    return out;
}

// Accepts an object of whatever class, as long as it has the four attributes. The word's offset is
// not set here, since it depends on the other headers of the dataset.
js::HeaderProp header_of(py::handle propdef, const std::string &name) {
    for (const char *a : {"label", "description", "format", "count"})
        if (!py::hasattr(propdef, a))
            kit::raise_obj(PyExc_TypeError,
                           kit::format("{} must be a property definition (label, description, format, count), not {}",
                                       name, py::str(Py_TYPE(propdef.ptr())->tp_name)));
    js::HeaderProp h;
    h.label = description_text(propdef.attr("label"), name + ".label");
    h.description = description_text(propdef.attr("description"), name + ".description");
    h.format = description_text(propdef.attr("format"), name + ".format");
    // Needs h.format to be set already. An element size of zero marks a format that is not known.
    if (!h.element_bytes())
        kit::raise(PyExc_ValueError, name + ".format = '" + h.format + "' is no format of a trace header word");
    h.count = kit::grid_count<int32_t>(propdef.attr("count"), name + ".count");
    return h;
}

// A new float32 frame, traces by samples (large frames in huge pages).
py::array_t<float> new_frame(int64_t ntr, int64_t ns) {
    return kit::empty_f32({static_cast<py::ssize_t>(ntr), static_cast<py::ssize_t>(ns)});
}

// A frame is read whole, and its traces and headers are handed over whole: a
// dataset whose frame is larger than the memory of this machine could be
// written but never read here, so it is refused before anything is made.
void check_frame_size(const js::Definition &d) {
    // Each trace takes 4 bytes per sample plus its header: 1000 traces of 2000 samples with 200
    // header bytes come to 1000 * (8000 + 200) = 8,200,000 bytes. The sum is done in 128 bits
    // because 2^31 traces of 2^31 samples already need 2^64 bytes for the samples alone, which
    // would wrap to zero in 64 bits and pass.
    const unsigned __int128 bytes = static_cast<unsigned __int128>(d.ntraces()) *
                                    (static_cast<unsigned __int128>(d.nsamples()) * 4 + d.header_length);
    const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0) return;  // a machine that does not say: the allocation tells
    const unsigned __int128 memory = static_cast<unsigned __int128>(pages) * page;
    // The limit is the physical memory installed, not what is free at the moment, and a frame of
    // exactly that size still passes.
    if (bytes > memory)
        kit::raise(PyExc_ValueError, "axis_lengths: a frame of " + std::to_string(d.ntraces()) + " traces of " +
                                         std::to_string(d.nsamples()) + " samples is larger than the " +
                                         std::to_string(static_cast<unsigned long long>(memory)) +
                                         " bytes of memory of this machine");
}

// The bytes an extent holds at most where a frame allows: js::EXTENT_TARGET,
// unless a test has set the module's _extent_target to cross it at small sizes.
int64_t extent_target(const py::module_ &m) {
    // Read anew for each dataset created, so a value set after import takes effect from the next
    // one on.
    return kit::Count<int64_t>::of(m.attr("_extent_target"), "_extent_target", kit::Whole::EXACT);
}

// Runs in three stages: check the keywords as a whole, build the definition axis by axis, then
// hand it to the core. Disk work starts only in the last call, so a keyword refused earlier leaves
// nothing behind. Lengths, units and the other per-axis values are matched by position with the
// entries of axis_propdefs.
js::Dataset create(const kit::DatasetFolder &path, const py::dict &kw, int64_t target) {
    static const char *const known[] = {"data_type",   "axis_lengths", "axis_propdefs", "axis_units",
                                        "axis_domains", "axis_lstarts", "axis_lincs",    "axis_pstarts",
                                        "axis_pincs",   "secondaries"};
    // A misspelt keyword has to fail here. Otherwise axis_linc, say, would be ignored and the
    // default step of 1 written into the dataset.
    for (auto item : kw) {
        std::string k = py::str(item.first);
        if (std::find(std::begin(known), std::end(known), k) == std::end(known))
            kit::raise(PyExc_TypeError, "open() got an unexpected keyword argument '" + k + "'");
    }
    // Only presence is tested. An axis_lengths of None gets past this line and is refused by
    // axis_items as a value that is no list.
    if (!kw.contains("axis_lengths") || !kw.contains("axis_propdefs"))
        kit::raise(PyExc_TypeError, "a new dataset needs axis_lengths and axis_propdefs");
    py::list lengths = axis_items(kw["axis_lengths"], "axis_lengths");
    const size_t n = lengths.size();
    if (n < 2)
        kit::raise(PyExc_ValueError, "axis_lengths holds " + std::to_string(n) +
                                         " lengths; a dataset has at least 2 axes (samples and traces)");
    py::object propdefs = kw["axis_propdefs"];
    // PyMapping_Check also accepts lists and tuples, because they can be subscripted. The items
    // method is what sets a mapping apart, and the loop below depends on it.
    if (!PyMapping_Check(propdefs.ptr()) || !py::hasattr(propdefs, "items") || PyUnicode_Check(propdefs.ptr()))
        kit::raise_obj(PyExc_TypeError, kit::format("axis_propdefs must be a mapping of axis labels to property "
                                                    "definitions, not {}",
                                                    py::str(Py_TYPE(propdefs.ptr())->tp_name)));
    // A dict keeps one entry per key, so two axes given the same label collapse into one and show
    // up here as a count that is too small.
    if (py::len(propdefs) != n)
        kit::raise(PyExc_ValueError, "axis_propdefs names " + std::to_string(py::len(propdefs)) +
                                         " axes, axis_lengths gives " + std::to_string(n));
    js::Definition d;
    // Unlike the per-axis keywords, a data_type of None does not select the default:
    // description_text refuses it as no text.
    d.data_type = kw.contains("data_type") ? description_text(kw["data_type"], "data_type") : "CUSTOM";
    // The three converters share the form (item, name) that per_axis calls.
    auto text = [](py::handle item, const std::string &name) { return description_text(item, name); };
    auto whole = [](py::handle item, const std::string &name) {
        return kit::grid_whole<int64_t>(item, name);
    };
    auto real = [](py::handle item, const std::string &name) { return kit::finite_of(item, name); };
    auto units = per_axis<std::string>(kw, "axis_units", n, "UNKNOWN", text);
    auto domains = per_axis<std::string>(kw, "axis_domains", n, "UNKNOWN", text);
    // With the defaults, an axis of three positions runs 1, 2, 3 in logical coordinates and 0.0,
    // 1.0, 2.0 in physical ones.
    auto lstarts = per_axis<int64_t>(kw, "axis_lstarts", n, 1, whole);
    auto lincs = per_axis<int64_t>(kw, "axis_lincs", n, 1, whole);
    auto pstarts = per_axis<double>(kw, "axis_pstarts", n, 0.0, real);
    auto pincs = per_axis<double>(kw, "axis_pincs", n, 1.0, real);
    // The stock words go in first, so that the look-up by label in the loop below finds them and
    // does not add a second word of the same label.
    d.headers = js::stock_headers();
    size_t i = 0;
    // The order in which the mapping yields its items is the order of the axes: the first entry is
    // paired with lengths[0] and units[0], and so on. A caller who fills the dict in another order
    // describes another dataset.
    for (auto it : propdefs.attr("items")()) {
        py::tuple item = py::reinterpret_borrow<py::tuple>(it);
        js::Axis a;
        a.label = description_text(item[0], "axis_propdefs: the label of axis " + std::to_string(i));
        a.unit = units[i];
        a.domain = domains[i];
        a.length = kit::grid_count<int64_t>(lengths[i], item_name("axis_lengths", i));
        a.lorigin = lstarts[i];
        a.ldelta = lincs[i];
        a.porigin = pstarts[i];
        a.pdelta = pincs[i];
        // an axis of several positions that does not step has no extent
        if (a.length > 1 && (a.ldelta == 0 || a.pdelta == 0))
            kit::raise(PyExc_ValueError, item_name(a.ldelta == 0 ? "axis_lincs" : "axis_pincs", i) +
                                             " = 0, but axis " + std::to_string(i) + " has " +
                                             std::to_string(a.length) + " positions: it must step");
        d.axes.push_back(a);
        // Axis 0 gets no header word, and its property definition is not looked at. For the
        // others, the label inside the definition decides, which may differ from the axis label.
        // If a word of that label is already there, it keeps its own format and count and the new
        // one is dropped, though only after header_of has checked it.
        if (i > 0) {  // trace and frame axes are also header words
            js::HeaderProp h = header_of(item[1], "axis_propdefs['" + a.label + "']");
            if (!d.header(h.label)) d.headers.push_back(h);
        }
        ++i;
    }
    // Must follow the loop, as the layout covers the complete list of words.
    d.header_length = kit::guard([&] { return js::lay_out_headers(d.headers); });
    // Comes after the layout because the size of a frame includes header_length.
    check_frame_size(d);
    // as bytes: a name need not be valid text (os.fsencode)
    py::object os = py::module_::import("os");
    py::object os_path = os.attr("path");
    // normpath runs before basename because a trailing slash would leave an empty name:
    // "/data/cube/" becomes "/data/cube", and then "cube".
    d.name = py::bytes(os.attr("fsencode")(os_path.attr("basename")(os_path.attr("normpath")(path.text()))));

    std::vector<std::string> secondaries;
    if (kw.contains("secondaries") && !kw["secondaries"].is_none()) {
        // one path, or a list of paths (text, bytes or os.PathLike each)
        py::object s = kw["secondaries"];
        // Used only as a test for a single path; the new reference it returns is dropped at once.
        // It has to come before the test for an iterable, since a text is iterable as well and
        // would be split into one path per character.
        PyObject *one = PyOS_FSPath(s.ptr());
        if (one) {
            Py_DECREF(one);
            secondaries.push_back(kit::Path::take(s, py::str("secondaries")).fs());
        } else {
            // A TypeError means that the value is no path and may still be a list of them. It must
            // be cleared before further Python calls are made; another error, such as one raised
            // inside __fspath__, is passed on.
            if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
            PyErr_Clear();
            if (!py::isinstance<py::iterable>(s))
                kit::raise_obj(PyExc_TypeError, kit::format("secondaries must be a path or a list of paths, not {}",
                                                            py::str(Py_TYPE(s.ptr())->tp_name)));
            // One path is added per turn, so the current size is the index of the element at hand:
            // the third is named secondaries[2].
            for (auto e : s)
                secondaries.push_back(kit::Path::take(e, py::str(item_name("secondaries", secondaries.size()))).fs());
        }
    }
    const std::string &dir = path.fs();
    // The release object lives inside the lambda. If the core throws, its destructor takes the GIL
    // back before the exception reaches kit::guard, so the order of the two must stay. Nothing in
    // the released part touches a Python object.
    return kit::guard([&] {
        py::gil_scoped_release nogil;
        return js::Dataset::create(dir, d, secondaries, target);
    });
}

// The NumPy type code of a header word of `format`, as stored ("i4", "f4", ...).
std::string word_code(const std::string &format) {
    // The code carries no byte order; callers put '<' or '>' in front of it for stored data. A
    // signed integer of 32 bits gives "i" and 32 / 8, thus "i4".
    const js::HeaderProp::IntField field = js::HeaderProp::integer_field(format);
    // Zero bits marks a format that is not an integer. Among those only FLOAT is told apart, and
    // the rest are taken as 8-byte reals.
    if (!field.bits) return format == "FLOAT" ? "f4" : "f8";
    return (field.is_signed ? "i" : "u") + std::to_string(field.bits / 8);
}

// Header values converted to the dataset's layout: ntr rows of header_length
// bytes. Each value is refused naming its word where the word cannot hold it:
// a whole number beyond an integer word (NumPy's astype would wrap it), a real
// one with a fraction for an integer word (astype would cut it; judged as the
// number it is, a Fraction or a Decimal too), a real beyond a FLOAT word (it
// would be stored as an infinity), a masked value, a text or an object.
std::vector<char> header_block(const js::Definition &d, py::handle headers, int64_t ntr) {
    if (!PyMapping_Check(headers.ptr()) || !py::hasattr(headers, "items") || PyUnicode_Check(headers.ptr()))
        kit::raise_obj(PyExc_TypeError, kit::format("headers must be a mapping of header labels to values, not {}",
                                                    py::str(Py_TYPE(headers.ptr())->tp_name)));
    // Starts as zeros, so a word of the dataset that the caller does not mention is stored as zero
    // for each trace.
    std::vector<char> block(static_cast<size_t>(ntr * d.header_length), 0);
    py::object np = kit::np();
    const char order = d.little_endian ? '<' : '>';
    for (auto it : headers.attr("items")()) {
        py::tuple item = py::reinterpret_borrow<py::tuple>(it);
        std::string label = py::str(item[0]);
        const js::HeaderProp *h = d.header(label);
        // A label the dataset does not have is refused, so that its values are not lost without
        // notice.
        if (!h) kit::raise(PyExc_KeyError, "no trace header " + label + " in this dataset");
        const py::str what("trace header " + label);
        const js::HeaderProp::IntField field = js::HeaderProp::integer_field(h->format);
        const std::string code = word_code(h->format);
        // Has to look at the caller's own object: np.asarray below returns the data of a masked
        // array without its mask.
        kit::refuse_masked(item[1], what);
        py::object v = h->format == "FLOAT" ? py::object(kit::float32_values(item[1], what))
                                            : py::object(np.attr("asarray")(item[1]));
        const char kind = py::array(v).dtype().kind();
        // Python integers wider than 64 bits come as objects; check_words takes each
        if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f' && !(kind == 'O' && field.bits))
            kit::raise_obj(PyExc_TypeError, kit::format("{} must hold numbers, not {}", what, py::array(v).dtype()));
        // astype would wrap a whole number its field cannot hold, and cut a real one
        if (field.bits) kit::check_words(v, field.bits, field.is_signed, what);
        if (field.bits) kit::check_whole(v, what);
        // From here on the values have the stored type and byte order, for example ">i4", so the
        // loop at the end can copy bytes without converting them.
        v = v.attr("astype")(std::string(1, order) + code);
        // NumPy lines shapes up from the last axis, so five values of shape (5,) would not
        // broadcast to (5, 1); as a column they do. For a word of several values, a flat array is
        // left alone and means one set of values repeated on each trace.
        if (kit::Int<int>::of(v.attr("ndim"), "ndim", kit::Whole::INDEX) == 1 && h->count == 1)
            v = v.attr("reshape")(py::make_tuple(-1, 1));
        try {
            // broadcast_to repeats a single value through a stride of zero, without storing it
            // again. The contiguous copy turns that into real rows, which the pointer arithmetic
            // below needs.
            v = np.attr("ascontiguousarray")(np.attr("broadcast_to")(v, py::make_tuple(ntr, h->count)));
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_ValueError)) throw;
            kit::raise_obj(PyExc_ValueError, kit::format("{} holds values of the shape {}: give one value, or one "
                                                         "per trace ({} traces of {} values)",
                                                         what, np.attr("shape")(item[1]), ntr, h->count));
        }
        py::buffer_info buf = py::array(v).request();
        const char *src = static_cast<const char *>(buf.ptr);
        const size_t width = static_cast<size_t>(h->bytes());
        // Spreads the word's column over the trace rows. With a header_length of 100 and an offset
        // of 8, the values of trace 2 land at byte 2 * 100 + 8 = 208.
        for (int64_t t = 0; t < ntr; ++t)
            std::memcpy(block.data() + t * d.header_length + h->offset, src + t * width, width);
    }
    return block;
}

// Reads either into the frame's place in the array registered by frames_into or into a new array.
// Both ways share the lambda read, which only needs a pointer to room for one whole frame.
py::object read_frame_trcs(py::object self, kit::Int<int64_t> iframe) {
    CorePtr ds = core_of(self);
    const js::Definition &d = ds->def();
    const int64_t k = iframe;
    auto read = [&](float *p) {
        kit::guard([&] {
            py::gil_scoped_release nogil;
            ds->read_frame(k, p);
        });
    };
    // The default covers a dataset on which frames_into was never called, including a copy made by
    // unpickling, since __reduce__ does not carry the array along.
    py::object landing = py::getattr(self, "_landing", py::none());
    // Frame numbers start at 1. The range is tested before the pointer is formed, because a number
    // outside it would point beyond the landing array; such a number goes on to read_frame with a
    // frame of its own.
    if (!landing.is_none() && k >= 1 && k <= d.nframes()) {
        // frames_into has already made sure of the element type, so this refers to the caller's
        // array itself and not to a converted copy.
        py::array_t<float> all = landing;
        // With 10 traces of 100 samples, frame 3 starts at element 2 * 10 * 100 = 2000. This holds
        // only for an array in C order without gaps, which frames_into demands.
        read(all.mutable_data() + (k - 1) * d.ntraces() * d.nsamples());
        // Indexing with one integer gives a view, so the caller receives the part of its own array
        // that was just filled.
        return all[py::int_(k - 1)];
    }
    py::array_t<float> out = new_frame(d.ntraces(), d.nsamples());
    read(out.mutable_data());
    return std::move(out);
}

// Fetches the headers as one block of ntraces rows of header_length bytes, then cuts out the
// columns of each word and reinterprets them. It undoes the layout that header_block produces.
py::dict read_frame_hdrs(py::object self, kit::Int<int64_t> iframe) {
    CorePtr ds = core_of(self);
    const js::Definition &d = ds->def();
    const int64_t k = iframe;
    std::vector<char> raw(static_cast<size_t>(d.ntraces() * d.header_length));
    kit::guard([&] {
        py::gil_scoped_release nogil;
        ds->read_frame_headers(k, raw.data());
    });
    py::object np = kit::np();
    // frombuffer on a bytes object gives a read-only array. That does not reach the caller,
    // because the astype below copies each word into an array of its own.
    py::object rows = np.attr("frombuffer")(py::bytes(raw.data(), raw.size()), "u1")
                          .attr("reshape")(d.ntraces(), d.header_length);
    const std::string order = d.little_endian ? "<" : ">";
    py::dict out;
    for (const js::HeaderProp &h : d.headers) {
        const std::string code = word_code(h.format);
        py::object bytes = rows[py::make_tuple(py::slice(py::none(), py::none(), py::none()),
                                               py::slice(h.offset, h.offset + h.bytes(), 1))];
        // A slice of columns has gaps between its rows, and view can only widen the element type
        // when the last axis is contiguous, hence the copy first. The view uses the stored byte
        // order, and astype then converts to the machine's own. For an "i4" word of one value, the
        // shape goes from (ntr, 4) to (ntr, 1).
        py::object v = np.attr("ascontiguousarray")(bytes).attr("view")(order + code).attr("astype")(code);
        out[py::str(h.label)] = h.count == 1 ? v.attr("reshape")(-1) : v;
    }
    return out;
}

// Registers the caller's array itself and never a converted copy: frames read into a copy would
// not appear in the array the caller holds. This is why an array that does not fit exactly is
// refused, even where NumPy could convert it.
void frames_into(py::object self, py::object array) {
    if (array.is_none()) {
        self.attr("_landing") = py::none();
        return;
    }
    CorePtr ds = core_of(self);
    const js::Definition &d = ds->def();
    // The lambda runs only once the object is known to be a float32 array, so it may treat it as
    // one.
    const bool fits = py::isinstance<py::array_t<float>>(array) && [&] {
        py::array a = array;
        return (a.flags() & py::array::c_style) && a.writeable() && a.ndim() == 3 &&
               a.shape(0) == d.nframes() && a.shape(1) == d.ntraces() && a.shape(2) == d.nsamples();
    }();
    if (!fits)
        kit::raise(PyExc_ValueError, "frames_into needs a writable C-ordered float32 array of shape (" +
                                         std::to_string(d.nframes()) + ", " + std::to_string(d.ntraces()) +
                                         ", " + std::to_string(d.nsamples()) + ")");
    // The attribute holds a reference, which keeps the memory alive for later reads. It is set
    // only after the check, so a refused call leaves the previous landing array in use.
    self.attr("_landing") = array;
}

// Checks go from the dataset's mode to the traces, the fold and the headers, and the core is
// called only when they have all passed. A frame may hold fewer traces than the dataset allows;
// ntr then sets both the number of header rows and the count passed to write_frame.
void write_frame_named(py::object self, py::object trcs, py::object headers, kit::Int<> fold, kit::Int<int64_t> iframe) {
    CorePtr ds = core_of(self);
    if (self.attr("mode").cast<std::string>() != "w")
        kit::raise(PyExc_ValueError, "dataset is not open for writing");
    const js::Definition &d = ds->def();
    // The c_style flag makes NumPy copy a transposed or strided input into row order, so that
    // a.data() is one run of ntr * nsamples values. The local a also keeps that copy alive during
    // the write.
    py::array_t<float, py::array::c_style | py::array::forcecast> a(kit::float32_values(trcs, py::str("trcs")));
    // The number of samples must match exactly, while the traces have only an upper bound.
    if (a.ndim() != 2 || a.shape(1) != d.nsamples() || a.shape(0) > d.ntraces())
        kit::raise(PyExc_ValueError,
                   "trcs: a frame of shape " + std::string(py::str(py::tuple(py::array(a).attr("shape")))) +
                       " does not fit traces of " + std::to_string(d.nsamples()) + " samples, at most " +
                       std::to_string(d.ntraces()) + " traces");
    const int64_t ntr = a.shape(0), k = iframe;
    const long long f = fold;
    // Compared in the wide type, before the cast to int32_t in the call below could change the
    // number. For 48 traces, 0 to 48 pass and 49 is refused.
    if (f < 0 || f > ntr)
        kit::raise(PyExc_ValueError, "fold = " + std::to_string(f) + ", but trcs holds " + std::to_string(ntr) + " traces");
    // Builds the header rows while the GIL is still held, since it works on Python objects. The
    // write below uses only the finished bytes.
    std::vector<char> hdrs = header_block(d, headers, ntr);
    const float *p = a.data();
    kit::guard([&] {
        py::gil_scoped_release nogil;
        ds->write_frame(k, p, ntr, hdrs.data(), static_cast<int32_t>(f));
    });
}

// A refusal names the dataset, besides the argument or header at fault.
void write_frame(py::object self, py::object trcs, py::object headers, kit::Int<> fold, kit::Int<int64_t> iframe) {
    kit::naming_target(self.attr("path"), [&] {
        write_frame_named(self, trcs, headers, fold, iframe);
        return py::none();
    });
}

// Reading opens the folder; writing creates the dataset from the definition
// given as keywords.
void add_opening(kit::ClassBuilder &cb, py::object fprops_cls, py::module_ m) {
    cb.init(
        [fprops_cls, m](py::object self, kit::DatasetFolder path, std::string mode, py::kwargs kw) {
            if (mode == "r") {
                // A definition given while reading would have no effect, so it is refused and not
                // ignored.
                if (py::len(kw)) kit::raise(PyExc_TypeError, "reading takes no dataset definition");
                const std::string &dir = path.fs();
                // what its descriptions refuse names the dataset before the file in it
                js::Dataset ds = kit::guard(path.name(), [&] {
                    py::gil_scoped_release nogil;
                    return js::Dataset::open(dir);
                });
                attach(self, fprops_cls, path.name(), mode, std::move(ds));
            } else if (mode == "w") {
                // a refusal names the dataset, besides the keyword or index at fault
                kit::naming_target(path.name(), [&] {
                    attach(self, fprops_cls, path.name(), mode, create(path, py::dict(kw), extent_target(m)));
                    return py::none();
                });
            } else {
                kit::raise(PyExc_ValueError, "mode must be 'r' or 'w', not " + std::string(py::repr(py::str(mode))));
            }
        },
        py::arg("path"), py::arg("mode") = "r",
        "Open a dataset: for reading, the folder as it stands; for writing, a new dataset made from the definition "
        "given.\n\n"
        "path: the dataset folder.\n"
        "mode: \"r\" to read, \"w\" to write.\n"
        "kwargs: for \"w\", the definition: axis_lengths, axis_propdefs, axis_units, axis_domains, axis_lstarts, "
        "axis_lincs, axis_pstarts, axis_pincs, data_type, secondaries; for \"r\", none.");
    cb.classmethod(
        "open",
        [](py::object cls, kit::DatasetFolder path, py::object mode, py::kwargs kw) {
            // Calls cls and not a fixed class, so a subclass gets its own type back. The mode and
            // the keywords are passed on untouched and are checked by the constructor.
            return cls(path.name(), mode, **kw);
        },
        py::arg("path"), py::arg("mode") = "r",
        "Return a dataset opened as the constructor opens it.\n\n"
        "path: the dataset folder.\n"
        "mode: \"r\" to read, \"w\" to write.\n"
        "kwargs: for \"w\", the definition: axis_lengths, axis_propdefs, axis_units, axis_domains, axis_lstarts, "
        "axis_lincs, axis_pstarts, axis_pincs, data_type, secondaries; for \"r\", none.");
}

void add_frames(kit::ClassBuilder &cb) {
    cb.method(
        "read_frame_trcs", read_frame_trcs, py::arg("iframe"),
        "Return the traces of one frame, traces by samples: a new array, or its part of the array given to "
        "frames_into.\n\n"
        "iframe: the frame's number, from 1.");

    cb.method("read_frame_hdrs", read_frame_hdrs, py::arg("iframe"),
              "Return the trace headers of one frame: each header's label to its value for every trace (traces by "
              "values for a header of several), as write_frame takes them.\n\n"
              "iframe: the frame's number, from 1.");

    cb.method(
        "frames_into", frames_into, py::arg("array"),
        "Have the frames read in this process from now on land in array[iframe - 1], and read_frame_trcs return "
        "that part of it: a reader gathers a whole cube without a second pass. Copies of the dataset in other "
        "processes read into arrays of their own.\n\n"
        "array: a float32 array, frames by traces by samples, or None to stop.");

    cb.method(
        "write_frame", write_frame, py::arg("trcs"), py::arg("headers"), py::arg("fold"), py::arg("iframe"),
        "Write one frame: its traces, their header values and the fold.\n\n"
        "trcs: the traces, traces by samples.\n"
        "headers: the header values: label to one value, or one per trace.\n"
        "fold: the number of live traces, from 0 to the frame's traces.\n"
        "iframe: the frame's number, from 1.");

    cb.method(
        "discard",
        [](py::object self) {
            // This copy of the pointer keeps the dataset alive while the GIL is released.
            CorePtr ds = core_of(self);
            py::gil_scoped_release nogil;
            ds->discard();
        },
        "Remove a dataset made for writing whose frames are not all written yet; a complete dataset is left alone.");
}

// How a dataset pickles (its path, mode and definition) and prints.
void add_representation(kit::ClassBuilder &cb) {
    cb.method("__reduce__", [](const kit::Mod &M, py::object self) {
        CorePtr ds = core_of(self);
        py::list state;
        // The parts travel as bytes because a Python text would require each of them to be valid
        // UTF-8.
        for (const auto &s : ds->state()) state.append(py::bytes(s));
        return py::make_tuple(M["_restore"], py::make_tuple(self.attr("path"), self.attr("mode"), state));
    },
            "Return how the dataset pickles: its path, mode and definition, rebuilt by _restore in another process.");
    cb.method("__repr__", [](py::object self) {
        return kit::format("<JavaSeisDataset {!r} mode {!r}>", self.attr("path"), self.attr("mode"));
    },
            "Return \"<JavaSeisDataset path mode m>\".");
}

// The counterpart of __reduce__, taking its three values in the same order. file_properties and
// empty_frames are not pickled; attach derives them again from the restored core.
void def_restore(py::module_ &m, py::object fprops_cls) {
    kit::def_picklable(
        m, "_restore",
        [fprops_cls](const kit::Mod &M, kit::DatasetFolder path, std::string mode, py::list state) {
            std::vector<std::string> parts;
            // The cast takes the content of a bytes object as it stands, so each part comes back
            // exactly as state() gave it.
            for (auto s : state) parts.push_back(s.cast<std::string>());
            js::Dataset ds = kit::guard(path.name(), [&] { return js::Dataset::restore(path.fs(), parts); });
            // The class is looked up by name when a dataset is unpickled, so the module needs it
            // only by then, not when _restore is defined.
            py::object cls = M["JavaSeisDataset"];
            // object.__new__ makes the instance without running __init__. For mode "w" the
            // constructor would go through create again and want the definition as keywords;
            // attach supplies the attributes here.
            py::object self = kit::builtins().attr("object").attr("__new__")(cls);
            attach(self, fprops_cls, path.name(), mode, std::move(ds));
            return self;
        },
        py::arg("path"), py::arg("mode"), py::arg("state"),
        "Return a dataset rebuilt from its pickled path, mode and definition.\n\n"
        "path: the dataset folder.\n"
        "mode: \"r\" or \"w\".\n"
        "state: the definition, as __reduce__ gave it.");
}

}  // namespace

KIT_MODULE(jsfile, m) {
    m.attr("__doc__") = "JavaSeis datasets: a folder of XML descriptions and extent files.";
    kit::ClassBuilder fb(m, "FileProperties");
    fb.doc("The axes, data type and trace format of a dataset (lists indexed by axis number).");
    // Built before the dataset class because the constructor and _restore each capture it, to make
    // the file_properties of their datasets.
    py::object fprops_cls = fb.build();

    kit::ClassBuilder cb(m, "JavaSeisDataset");
    cb.doc("A JavaSeis dataset open for reading (mode 'r') or created for writing (mode 'w'). A new "
           "dataset is built beside its path and moved there by the write of its last frame. "
           "empty_frames: the frames of a dataset read that hold no traces.");
    // Set on the module so that extent_target finds it by this name each time a dataset is
    // created.
    m.attr("_extent_target") = py::int_(js::EXTENT_TARGET);
    add_opening(cb, fprops_cls, m);
    add_frames(cb);
    add_representation(cb);
    cb.build();

    def_restore(m, fprops_cls);
}
