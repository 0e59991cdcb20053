#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into a Qt signal on the main thread (self-pipe), so that the
// program can stop its lines and workers in order instead of dying mid-exchange. SIGHUP,
// which would end the program without that order, is turned into hangUp(): nothing is
// re-read on it.
class UnixSignals : public QObject {
    Q_OBJECT
public:
    explicit UnixSignals(QObject *parent = nullptr);
    ~UnixSignals() override;

signals:
    void terminationRequested(int signal);
    void hangUp();

private:
    static void handler(int signal);
    static int sFds[2];
    QSocketNotifier *fNotifier = nullptr;
};
