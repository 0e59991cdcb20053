// The device template loader: a template that loads is written in the project form, read
// back and written again; both writings must be the same.

#include "FuzzSupport.h"
#include "core/model/TzDevice.h"
#include "core/model/TzTag.h"

#include <QFile>

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

namespace {

std::string savedForm(TzDevice &device) {
    for (const auto &t : device.TagList())
        t->CanSave = true;
    pugi::xml_document doc;
    device.SaveToXML(doc);
    std::ostringstream out;
    doc.save(out, "  ");
    return out.str();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzsupport::Init();
    static const QString path = fuzzsupport::ScratchDir() + QStringLiteral("/template.xml");
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) fuzzsupport::Fail("scratch file");
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    TzDevice first;
    first.DevAddr = 1;
    first.DevGUID = QStringLiteral("{fuzz}");
    if (!first.LoadFromFile(path)) return 0;
    const std::string once = savedForm(first);

    pugi::xml_document doc;
    FUZZ_CHECK(doc.load_string(once.c_str()));
    TzDevice second;
    FUZZ_CHECK(second.LoadFromXML(doc.document_element()));
    FUZZ_CHECK(savedForm(second) == once);
    return 0;
}
