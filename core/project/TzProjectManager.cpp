/*
 * Holds the projects list read from the program-wide options file and writes each change back to
 * it. LoadProjects fills fItems; addItem and RemoveProjectItem change the vector first and then
 * the file; setLast records the last opened project both on disk and in memory. Every open goes
 * through TzSession, which closes the current project first. OpenProjectFile and CreateProject
 * also list and select the file, while DoOpenProject reopens a listed row. A failed write of the
 * list is only logged, so memory and file can differ until the next LoadProjects; a failed
 * operation sets fError and fErrorField through showError, and success clears them.
 */
#include "core/project/TzProjectManager.h"

#include "core/config/PathUtils.h"
#include "core/config/ProgramFolders.h"
#include "core/project/TzProjectRules.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcProject, "dorvik.project")

TzProjectManager::TzProjectManager(TzSession &session) : fSession(session) {
    LoadProjects();
}

bool TzProjectManager::showError(const QString &text, TzProjectManagerField field) {
    fError = text;
    fErrorField = field;
    // Returns false so that a caller can report and fail in one statement: return showError(...).
    return false;
}

void TzProjectManager::HideError() {
    fError.clear();
    fErrorField = pmfNone;
}

void TzProjectManager::listChanged() {
    if (OnListChanged) OnListChanged();
}

bool TzProjectManager::LoadProjects() {
    TzProjectListFile::Contents contents;
    const TzProjectListFile file(ProgramOptionsFile());
    // Load can return false while contents still hold the good entries, so the contents are taken
    // either way; for an unreadable file they are empty.
    const bool ok = file.Load(contents);
    if (!ok) qCWarning(lcProject).noquote() << file.LastError();
    fItems = std::move(contents.Items);
    fDamaged = contents.Damaged;
    fLastProj = contents.Last;
    fLastProjPath = contents.LastPath;
    // Row numbers of the old list mean nothing in the new one, so the selection is dropped.
    fSelectedRow = -1;
    listChanged();
    return ok;
}

const TzProjectItem *TzProjectManager::GetProjectItemByRow(int row) const {
    // A negative row or one past the end gives nullptr, which the callers take as no row.
    return row >= 0 && row < int(fItems.size()) ? &fItems[size_t(row)] : nullptr;
}

void TzProjectManager::SetSelectedRow(int row) {
    fSelectedRow = GetProjectItemByRow(row) ? row : -1;
}

int TzProjectManager::addItem(const TzProjectItem &item) {
    for (size_t i = 0; i < fItems.size(); ++i)
        if (SameProjectItem(fItems[i], item)) return int(i);
    // The item stays listed in memory even when its entry cannot be written; it is then gone after
    // the next LoadProjects.
    fItems.push_back(item);
    TzProjectListFile file(ProgramOptionsFile());
    if (!file.Add(item)) qCWarning(lcProject).noquote() << "the project stays unlisted:" << file.LastError();
    listChanged();
    return int(fItems.size()) - 1;
}

void TzProjectManager::setLast(const TzProjectItem &item) {
    TzProjectListFile file(ProgramOptionsFile());
    // A missing options file is not created here and gives no warning; the in-memory last project
    // is updated either way.
    if (file.Exists() && !file.SetLast(item)) qCWarning(lcProject).noquote() << file.LastError();
    fLastProj = item.Title;
    fLastProjPath = item.Path;
}

void TzProjectManager::DoCloseProject() {
    fSession.CloseProject();
}

bool TzProjectManager::DoOpenProject(const QString &aProjTitle, const QString &aProjPath) {
    if (!aProjTitle.isEmpty()) {
        const QString folder = NormalizedProjectPath(aProjPath);
        for (size_t i = 0; i < fItems.size(); ++i) {
            if (fItems[i].Title != aProjTitle) continue;
            // An empty aProjPath matches any folder; folders compare normalized, so "/p/Pump/" and
            // "/p/Pump" match. Without a match the earlier selection stays and is opened.
            if (!aProjPath.isEmpty() && NormalizedProjectPath(fItems[i].Path) != folder) continue;
            fSelectedRow = int(i);
            break;
        }
    }
    const TzProjectItem *selected = GetProjectItemByRow(fSelectedRow);
    if (!selected) return false;
    const TzProjectItem item = *selected;

    // Session's OpenProject would also close first; on a failed load no project is open
    // afterwards.
    DoCloseProject();
    if (!fSession.OpenProject(item.ProjFilename)) {
        qCWarning(lcProject).noquote() << fSession.LastError();
        return showError(ProjectManagerText::OpenFailed);
    }
    TzProject *p = fSession.Project();
    // A file with a blank title or time stamp takes them from its list entry.
    if (p->Title.trimmed().isEmpty()) p->Title = item.Title;
    if (p->Timestamp.trimmed().isEmpty()) p->Timestamp = item.Timestamp;
    // Only a successful open is stored, so a failed one leaves the previous last project in place.
    setLast(item);
    HideError();
    return true;
}

bool TzProjectManager::OpenProjectFile(const QString &aFilename) {
    DoCloseProject();
    if (!fSession.OpenProject(aFilename)) {
        qCWarning(lcProject).noquote() << fSession.LastError();
        return showError(ProjectManagerText::OpenFailed);
    }
    rememberOpenProject();
    HideError();
    return true;
}

void TzProjectManager::rememberOpenProject() {
    TzProject *p = fSession.Project();
    if (!p) return;
    const QFileInfo fi(p->ProjFilename);
    // An untitled file is named after its file name without the last suffix: "/data/plant.v2.xml"
    // gives "plant.v2".
    if (p->Title.trimmed().isEmpty()) p->Title = fi.completeBaseName();
    const QString file = NormalizedProjectPath(fi.absoluteFilePath());
    int row = -1;
    // Matched by file only, so a listed file keeps its row even when its title changed.
    for (size_t i = 0; i < fItems.size() && row < 0; ++i)
        if (NormalizedProjectPath(fItems[i].ProjFilename) == file) row = int(i);
    if (row < 0) {
        // The title names the entry and, read back without a file name, the file.
        if (!IsSafeProjectTitle(p->Title)) {
            qCWarning(lcProject).noquote() << "the project stays unlisted: its title cannot name it:" << file;
            return;
        }
        row = addItem({p->Title, p->Timestamp, fi.absolutePath(), fi.absoluteFilePath()});
    }
    fSelectedRow = row;
    setLast(fItems[size_t(row)]);
    // Needed even when addItem did not run, since the selection has changed.
    listChanged();
}

bool TzProjectManager::CreateProject(const QString &aName, const QString &aRootDir) {
    using namespace ProjectManagerText;
    if (!IsValidProjectName(aName)) return showError(BadName, pmfName);
    const QString root = aRootDir.trimmed();
    if (!IsValidRootFolder(root)) return showError(BadRootFolder, pmfRootDir);
    // The order decides which field gets the message: a relative folder such as "projects" passes
    // IsValidRootFolder and is refused only here, with its own text.
    if (!IsAbsolutePath(root)) return showError(RelativeFolder, pmfRootDir);

    const QString folder = QDir::cleanPath(root + u'/' + aName);
    const QString fileName = folder + u'/' + aName + QStringLiteral(".xml");
    const QFileInfo fi(fileName);
    // exists() follows links and is false for a dangling one, so isSymLink() catches that case.
    if (fi.exists() || fi.isSymLink()) return showError(ProjectExists, pmfName);
    // mkpath also succeeds when the folder already exists, so an existing folder without the
    // project file is reused.
    if (!QDir().mkpath(folder)) return showError(FolderFailed, pmfRootDir);

    {
        TzProject project;
        project.Title = aName;
        project.Path = folder;
        project.ProjFilename = fileName;
        project.Timestamp = QDateTime::currentDateTime().toString(ProjectTimestampFormat);
        // A new project must reach the disk even while bulk saving is suppressed.
        const bool suppressed = SaveSuppressed;
        SaveSuppressed = false;
        const bool saved = project.SaveToXML();
        // Restored before the result is checked, so the flag is back whether or not saving worked.
        SaveSuppressed = suppressed;
        if (!saved) {
            qCWarning(lcProject).noquote() << project.LastError();
            return showError(FileFailed);
        }
        // Listed before opening, so a project that then fails to open stays listed and selected.
        fSelectedRow = addItem({project.Title, project.Timestamp, project.Path, project.ProjFilename});
    }

    if (!fSession.OpenProject(fileName)) {
        qCWarning(lcProject).noquote() << fSession.LastError();
        return showError(OpenCreatedFailed);
    }
    // fSelectedRow is still the row addItem gave, as the list has not changed since.
    setLast(fItems[size_t(fSelectedRow)]);
    HideError();
    return true;
}

bool TzProjectManager::DoImportProject(const QString &aFilename) {
    const QFileInfo fi(aFilename);
    if (!fi.isFile()) return showError(ProjectManagerText::ImportFailed);
    TzProjectItem item;
    {
        TzProject project; // read only for its title and time stamp
        // A temporary object only: the session's open project stays open and no lock is taken.
        if (!project.LoadFromXML(fi.absoluteFilePath())) {
            qCWarning(lcProject).noquote() << project.LastError();
            return showError(ProjectManagerText::ImportFailed);
        }
        item = {project.Title, project.Timestamp, fi.absolutePath(), fi.absoluteFilePath()};
    }
    // The title names the file when the list is read again without a stored file name,
    // and is shown: it must not lead out of the folder.
    if (!IsSafeProjectTitle(item.Title)) return showError(ProjectManagerText::ImportFailed);
    // A file already listed is only selected, even when its list title differs from its own.
    for (size_t i = 0; i < fItems.size(); ++i)
        if (NormalizedProjectPath(fItems[i].ProjFilename) == NormalizedProjectPath(item.ProjFilename)) {
            fSelectedRow = int(i);
            HideError();
            return true;
        }
    fSelectedRow = addItem(item);
    HideError();
    return true;
}

bool TzProjectManager::RemoveProjectItem(int row) {
    const TzProjectItem *selected = GetProjectItemByRow(row);
    TzProjectListFile file(ProgramOptionsFile());
    // Both checks come before the erase, so nothing changes in memory while the options file is
    // missing.
    if (!selected || !file.Exists()) return false;
    const TzProjectItem item = *selected;
    fItems.erase(fItems.begin() + row);
    // Keeps the same project selected: removing row 2 with row 5 selected leaves row 4 selected;
    // removing the selected row clears it.
    if (fSelectedRow == row)
        fSelectedRow = -1;
    else if (fSelectedRow > row)
        --fSelectedRow;
    // A failed write leaves the entry in the file, so it returns at the next LoadProjects.
    if (!file.Remove(item)) qCWarning(lcProject).noquote() << file.LastError();
    listChanged();
    return true;
}

bool TzProjectManager::IsOpenRow(int row) const {
    const TzProjectItem *item = GetProjectItemByRow(row);
    const TzProject *open = fSession.Project();
    return item && open &&
           NormalizedProjectPath(item->ProjFilename) == NormalizedProjectPath(open->ProjFilename);
}

bool TzProjectManager::FirstActivation() {
    // Later calls open nothing and only report whether a project is open.
    if (!fFirstTime) return IsProjectOpen();
    fFirstTime = false;

    // DoOpenProject without a matching title opens the selected row, and fails when none is
    // selected.
    bool opened = !fLastProj.isEmpty() && DoOpenProject(fLastProj, fLastProjPath);
    if (!opened && QFileInfo::exists(DefaultProjectFile())) {
        // Never create over it: the operator has to see that it does not open.
        if (!OpenProjectFile(DefaultProjectFile())) return false;
        opened = true;
    }
    // Reached only when neither the last project nor the default file opened; CreateProject
    // refuses when the default project file already exists.
    if (!opened) opened = CreateProject(DefaultProjectName, ProjectsDefaultDir);
    return opened;
}
