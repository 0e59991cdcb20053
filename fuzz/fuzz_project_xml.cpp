// The project loader: a file that loads is saved, the saved file loaded into a new project
// and saved again; the two saved files must be the same bytes.

#include "FuzzSupport.h"
#include "core/devices/BuiltinDeviceTypes.h"
#include "core/project/TzProject.h"

#include <QFile>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzsupport::Init();
    static const bool registered = [] {
        RegisterBuiltinDeviceTypes();
        return true;
    }();
    (void)registered;
    const QString dir = fuzzsupport::ScratchDir();
    const QString in = dir + QStringLiteral("/in.xml"), once = dir + QStringLiteral("/once.xml"),
                  twice = dir + QStringLiteral("/twice.xml");
    QFile::remove(once);
    QFile::remove(twice);
    {
        QFile f(in);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) fuzzsupport::Fail("scratch file");
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    {
        TzProject p;
        if (!p.LoadFromXML(in)) return 0;
        p.ProjFilename = once;
        FUZZ_CHECK(p.SaveToXML());
    }
    {
        TzProject p;
        FUZZ_CHECK(p.LoadFromXML(once));
        p.ProjFilename = twice;
        FUZZ_CHECK(p.SaveToXML());
    }
    FUZZ_CHECK(fuzzsupport::FileBytes(once) == fuzzsupport::FileBytes(twice));
    return 0;
}
