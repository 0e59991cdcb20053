#pragma once

#include "core/project/TzProjectItem.h"
#include "core/project/TzProjectListFile.h"
#include "core/project/TzSession.h"

#include <QString>

#include <functional>
#include <vector>

// Texts of the project manager's error panel.
namespace ProjectManagerText {
inline const QString OpenFailed = QStringLiteral("Не удалось открыть проект");
inline const QString BadName =
    QStringLiteral("Задано неверное имя проекта\r\nДопустимы только буквы, цифры, подчёркивание и тире");
inline const QString BadRootFolder = QStringLiteral(
    "Найдены ошибки в пути к корневой папке \r\nДопустимы только буквы, цифры, подчёркивание и тире");
inline const QString RelativeFolder =
    QStringLiteral("Указан относительный путь\r\nНеобходимо указать прямой путь к папке");
inline const QString FolderFailed =
    QStringLiteral("Не удалось создать папку проекта\r\nВозможно не хватает прав доступа");
inline const QString FileFailed =
    QStringLiteral("Не удалось создать файл проекта\r\nВозможно не хватает прав доступа");
inline const QString ProjectExists = QStringLiteral(
    "Проект с таким именем уже есть в этой папке\r\nВыберите другое имя или импортируйте этот проект");
inline const QString OpenCreatedFailed = QStringLiteral("Не удалось открыть созданный проект");
inline const QString ImportFailed = QStringLiteral("Не удалось импортировать проект");
} // namespace ProjectManagerText

// Creation time of a new project as stored in its file and in the list.
inline const QString ProjectTimestampFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss");

// The field an error is about, so that the page can mark it.
enum TzProjectManagerField { pmfNone, pmfName, pmfRootDir };

// The project manager without its window: the list of known projects (kept in the
// program-wide options file, ProgramOptionsFile()), creating, importing, opening and
// removing projects, and the first-activation sequence that opens a project at start.
//
// Folders come from ProgramFolders.h as they are when a method runs. Operations return
// true on success; on failure LastError() holds the text for the error panel (empty when
// the panel is hidden) and ErrorField() the field to mark. The list changes only through
// these methods; OnListChanged tells the page to redraw it. Row numbers index Items().
// Main thread only.
class TzProjectManager {
public:
    // Reads the projects list (LoadProjects).
    explicit TzProjectManager(TzSession &session);

    // --- the list
    // Rereads the list from the options file. False when the file could not be read or
    // held damaged entries (those are skipped; the good ones, also later ones, are listed).
    bool LoadProjects();
    const std::vector<TzProjectItem> &Items() const { return fItems; }
    const TzProjectItem *GetProjectItemByRow(int row) const;
    // The selected row, -1 for none (the page keeps this in step with its grid).
    int SelectedRow() const { return fSelectedRow; }
    void SetSelectedRow(int row);
    int DamagedEntries() const { return fDamaged; }
    // The project opened last (title and folder), as stored in the list.
    QString LastProj() const { return fLastProj; }
    QString LastProjPath() const { return fLastProjPath; }

    // --- operations
    // True until FirstActivation() has run.
    bool FirstTime() const { return fFirstTime; }
    // Runs once: opens the last project, else the default project file, else creates and
    // opens the project "default" in ProjectsDefaultDir. True when a project is open.
    bool FirstActivation();
    // Selects the first row with this title (and, when aProjPath is given, this folder) and
    // opens it; without a match, or without a title, the selected row is opened. The open
    // project is closed first. Stores the row as the last project.
    bool DoOpenProject(const QString &aProjTitle = QString(), const QString &aProjPath = QString());
    // Opens a project file named directly (the command line, the default project) and keeps
    // it as one opened from the list: listed when it is not yet, selected, and stored as the
    // last project, so that the next start opens it again. The open project is closed first.
    bool OpenProjectFile(const QString &aFilename);
    // Creates <aRootDir>/<aName>/<aName>.xml, lists it, selects it and opens it. Refuses a
    // project file that already exists, leaving it as it is.
    bool CreateProject(const QString &aName, const QString &aRootDir);
    // Lists an existing project file under its title and selects its row; a file already
    // listed is only selected.
    bool DoImportProject(const QString &aFilename);
    // Takes the row out of the list and its entry out of the options file; the project's
    // files stay. Nothing happens while the options file does not exist.
    bool RemoveProjectItem(int row);
    void DoCloseProject();
    // The window may be closed only while a project is open.
    bool IsProjectOpen() const { return fSession.Project() != nullptr; }
    // The row's project is the one open now.
    bool IsOpenRow(int row) const;

    // --- the error panel
    QString LastError() const { return fError; }
    TzProjectManagerField ErrorField() const { return fErrorField; }
    void HideError();

    std::function<void()> OnListChanged;

private:
    bool showError(const QString &text, TzProjectManagerField field = pmfNone);
    void listChanged();
    // Appends the item (unless the same project is listed already) and writes its entry;
    // the row of the item.
    int addItem(const TzProjectItem &item);
    void setLast(const TzProjectItem &item);
    // Lists (when it is not) and selects the project now open, and stores it as the last one.
    void rememberOpenProject();

    TzSession &fSession;
    std::vector<TzProjectItem> fItems;
    int fSelectedRow = -1;
    int fDamaged = 0;
    bool fFirstTime = true;
    QString fLastProj;
    QString fLastProjPath;
    QString fError;
    TzProjectManagerField fErrorField = pmfNone;
};
