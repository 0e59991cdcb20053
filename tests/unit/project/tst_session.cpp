// The session both programs open projects through, and the one place devices are bound:
// a probe controller counts what is done to each device.
#include "../../common/TestUtil.h"
#include "core/cmdserver/CmdMethods.h"
#include "core/config/ProgramFolders.h"
#include "core/devices/TzDeviceController.h"
#include "core/model/TzDevice.h"
#include "core/model/TzDeviceType.h"
#include "core/port/TzPortMap.h"
#include "core/project/TzProjectEditor.h"
#include "core/project/TzSession.h"

#include <QFile>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

using testutil::writeAll;

namespace {

const QString ProbeGUID = QStringLiteral("0F0F0F0F-0000-4000-8000-00000000BEEF");

// Binds as every controller must: once per device, hooks on the device, state in AltObject.
class ProbeController : public TzDeviceController {
public:
    ProbeController() : TzDeviceController(QStringLiteral("TfrProbe")) {}
    int binds = 0, unbinds = 0, loadsWithoutNode = 0;

    void DoDeviceBinding(TzDevice *d) override {
        if (d->IsBinded) return;
        ++binds;
        d->AltObject = std::make_unique<TzDeviceState>();
        d->OnNeedSpecRequest = [](TzDevice *) {};
        d->OnExtendedLoad = [this](TzDevice *, pugi::xml_node node) {
            loadsWithoutNode += !node;
            return true;
        };
        d->IsBinded = true;
    }
    void DoDeviceUnbind(TzDevice *d) override {
        ++unbinds;
        TzDeviceController::DoDeviceUnbind(d);
    }
};

ProbeController *gProbe = nullptr;

QByteArray projectXml(const QByteArray &devices) {
    return "<?xml version=\"1.0\"?>\n<project><title>s</title><timestamp>t</timestamp><lines>"
           "<line enabled=\"1\" type=\"3\" com=\"201\" baudrate=\"9600\" format=\"8N1\">" +
           devices +
           "</line><line enabled=\"0\" type=\"3\" com=\"202\" baudrate=\"9600\" format=\"8N1\"/>"
           "</lines></project>\n";
}

QByteArray probeDevice(int addr) {
    return "<device enabled=\"1\" name=\"Probe\" addr=\"" + QByteArray::number(addr) +
           "\" freq=\"1000\" events=\"0\" guid=\"" + ProbeGUID.toLatin1() + "\"/>";
}

} // namespace

class TestSession : public QObject {
    Q_OBJECT

    QTemporaryDir fDir;

    QString file(const char *name) const { return fDir.filePath(QString::fromLatin1(name)); }

private slots:
    void initTestCase() {
        TzPortMap::Instance().SetFileName(file("serialports.ini"));
        const QString templ = file("probe.xml");
        writeAll(templ,
                 "<template name=\"Probe\" ver=\"1\">"
                 "<tag id=\"1\" reg=\"1\" name=\"r\" regtype=\"3\" valtype=\"2\" order=\"21\" segsize=\"1\" "
                 "datasize=\"2\" datatype=\"2\" read=\"3\"/></template>");
        TzDeviceType probe;
        probe.DevName = QStringLiteral("Probe");
        probe.DevVerPO = 1;
        probe.GUID = ProbeGUID;
        probe.Filename = templ;
        probe.FrameName = QStringLiteral("TfrProbe");
        probe.CreateController = [] {
            auto c = std::make_unique<ProbeController>();
            gProbe = c.get();
            return c;
        };
        RegisterDeviceType(probe);
    }
    void init() {
        if (gProbe) gProbe->binds = gProbe->unbinds = gProbe->loadsWithoutNode = 0;
    }

    // Opening binds every device once and sets the project's folders; starting and stopping
    // go through the same code as the editor's; closing tells listeners while the devices
    // are still bound, then unbinds them. The command server follows the session.
    void openStartStopClose() {
        writeAll(file("p.xml"), projectXml(probeDevice(3) + probeDevice(4)));
        TzSession session;
        FollowSession(session);
        QSignalSpy opened(&session, &TzSession::ProjectOpened);
        QVERIFY2(session.OpenProject(file("p.xml")), qPrintable(session.LastError()));
        TzProject *p = session.Project();
        QCOMPARE(opened.count(), 1);
        QCOMPARE(CmdProject(), p);
        QCOMPARE(p->Path, fDir.path());
        QCOMPARE(ProjectOptionsPath, fDir.path() + QStringLiteral("/Options.xml"));
        QVERIFY(gProbe);
        QCOMPARE(gProbe->binds, 2);
        QCOMPARE(gProbe->loadsWithoutNode, 2);
        TzLine *line = p->Lines()[0].get();
        for (const auto &d : line->DeviceList()) {
            QCOMPARE(d->Controller, static_cast<TzDeviceController *>(gProbe));
            QVERIFY(d->AltObject);
            QCOMPARE(int(d->TagList().size()), 1); // the template was merged
        }

        const std::vector<TzLineStart> started = session.StartPolling();
        QCOMPARE(int(started.size()), 1); // the disabled line is not tried
        QCOMPARE(started[0].Line, line);
        QVERIFY(!started[0].Started); // COM201 is mapped to nothing
        QVERIFY(started[0].Why.contains(QStringLiteral("COM201")));
        QCOMPARE(p->Status(), psWorking);
        session.StopPolling();
        QCOMPARE(p->Status(), psConfig);

        TzDevice *shown = line->DeviceList()[0].get();
        gProbe->SetDevice(shown);
        int boundWhenClosing = 0;
        connect(&session, &TzSession::ProjectClosing, this, [&](TzProject *closing) {
            QCOMPARE(closing, p);
            for (const auto &d : closing->Lines()[0]->DeviceList())
                boundWhenClosing += d->Controller == gProbe;
        });
        session.CloseProject();
        QCOMPARE(boundWhenClosing, 2);
        QCOMPARE(gProbe->unbinds, 2);
        QCOMPARE(gProbe->GetDevice(), nullptr); // the controller no longer points into the freed project
        QVERIFY(!session.Project());
        QVERIFY(ProjectOptionsPath.isEmpty());
        QCOMPARE(CmdProject(), nullptr);
    }

    // A project that does not open leaves nothing open, and the one before it is closed.
    void openFailureLeavesNothingOpen() {
        writeAll(file("good.xml"), projectXml(probeDevice(1)));
        writeAll(file("bad.xml"), projectXml("<device enabled=\"1\" name=\"X\" addr=\"2\" freq=\"1000\" "
                                             "events=\"0\" guid=\"BAB3EE7B-41AA-4C48-A780-500E3DFDA7A2\"/>"));
        TzSession session;
        FollowSession(session);
        QVERIFY(session.OpenProject(file("good.xml")));
        QSignalSpy opened(&session, &TzSession::ProjectOpened);
        QSignalSpy closing(&session, &TzSession::ProjectClosing);
        QVERIFY(!session.OpenProject(file("bad.xml"))); // the converter's type is not registered here
        QVERIFY(session.LastError().contains(QStringLiteral("unknown type")));
        QCOMPARE(closing.count(), 1);
        QCOMPARE(opened.count(), 0);
        QVERIFY(!session.Project());
        QCOMPARE(CmdProject(), nullptr);
        QCOMPARE(gProbe->unbinds, 1);
    }

    // One program per project file: a second session (another copy of the program) is
    // refused while the first has it open, and opens it once the first has closed it. A lock
    // left by a process that is gone does not block.
    void aProjectIsOpenInOneProgramOnly() {
        writeAll(file("l.xml"), projectXml(QByteArray()));
        TzSession first, second;
        QVERIFY(first.OpenProject(file("l.xml")));
        QVERIFY(QFile::exists(TzSession::ProjectLockFile(file("l.xml"))));
        QVERIFY(!second.OpenProject(file("l.xml")));
        QVERIFY(!second.Project());
        QCOMPARE(second.LastError(), QStringLiteral("%1 is open in another copy of the program (process %2)")
                                         .arg(file("l.xml"))
                                         .arg(QCoreApplication::applicationPid()));
        // Another project is no concern of the lock.
        writeAll(file("m.xml"), projectXml(QByteArray()));
        QVERIFY(second.OpenProject(file("m.xml")));
        first.CloseProject();
        QVERIFY(!QFile::exists(TzSession::ProjectLockFile(file("l.xml"))));
        QVERIFY(second.OpenProject(file("l.xml")));
        second.CloseProject();

        // A dead holder: a lock file naming a process that does not exist.
        writeAll(TzSession::ProjectLockFile(file("l.xml")),
                 "2147483646\ntst_session\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        QVERIFY2(first.OpenProject(file("l.xml")), qPrintable(first.LastError()));
    }

    // The editor binds a device it adds and unbinds one it removes; showing binds nothing.
    void editorBindsAddedAndUnbindsRemoved() {
        writeAll(file("e.xml"), projectXml(QByteArray()));
        TzSession session;
        QVERIFY(session.OpenProject(file("e.xml")));
        TzProjectEditor editor(session.Project());
        TzLine *line = session.Project()->Lines()[0].get();
        int probeIndex = -1;
        for (size_t i = 0; i < DeviceTypes().size(); ++i)
            if (DeviceTypes()[i].GUID == ProbeGUID) probeIndex = int(i);
        const TzEditResult r = editor.AddDevice(line, QStringLiteral("7"), probeIndex);
        QVERIFY(r.Device);
        QCOMPARE(r.Device->Controller, static_cast<TzDeviceController *>(gProbe));
        QCOMPARE(gProbe->binds, 1);
        QVERIFY(r.Device->OnNeedSpecRequest);
        editor.RemoveDevice(r.Device);
        QCOMPARE(gProbe->unbinds, 1);
        QVERIFY(line->DeviceList().empty());
    }
};

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
