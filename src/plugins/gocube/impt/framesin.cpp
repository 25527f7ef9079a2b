// JavaSeis import: the dataset folder and the name of the cube to make, with a
// preview of the dataset's FileProperties.xml.
#include "kit/page.hpp"

namespace {

const kit::Row ROWS[] = {
    {"input", "JavaSeis dataset", kit::FOLDER},
    {"object_name", "Object name"},
    {"previewLines", "Preview lines", kit::PREVIEW, "80", kit::PLAIN},
};

}  // namespace

KIT_MODULE(framesin, m) {
    kit::PageSpec spec("Load JavaSeis dataset", ROWS);
    spec.first = {{"os.path", nullptr, "osp"}};
    spec.preview_file = "FileProperties.xml";
    kit::Page(m, spec).build();
}
