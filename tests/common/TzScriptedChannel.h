#pragma once

// A channel whose wire a test scripts: a port facade built with TzScriptedChannel::Factory
// runs its real queue and worker over it, with no pty and no socket.

#include "core/port/TzChannel.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

class TzScriptedChannel : public TzChannel {
public:
    // What the channels of one port play and record. The test (main thread) scripts and
    // reads it; the port's worker thread plays it; every member takes the lock.
    class Script {
    public:
        // The next step gives these bytes as received (the worker judges their checksum).
        void Answer(const QByteArray &bytes, uint32_t timeMs = 7) { push({bytes, prOK, timeMs}); }
        // The next step gives nothing: prNoAnswer (silence) or prPortError.
        void Fail(uint32_t code, uint32_t timeMs = 7) { push({{}, code, timeMs}); }
        // Opens fail from now on with this code and reason (code 0: they succeed again).
        void FailOpens(uint32_t code, const QString &text) {
            std::lock_guard l(fMutex);
            fOpenResult = {code, text};
        }
        // From now on a step with nothing scripted is silence at once instead of a wait;
        // lets a port that is being destroyed end its worker without delay.
        void Release() {
            std::lock_guard l(fMutex);
            fReleased = true;
            fCv.notify_all();
        }

        // Frames written by exchanges, in order. Lists handed to the test are deep copies:
        // implicit sharing decides on a relaxed read of the share count whether the worker may
        // grow its list in place, which does not order it after the test's reads.
        QList<QByteArray> Written() const {
            std::lock_guard l(fMutex);
            QList<QByteArray> copy;
            copy.reserve(fWritten.size());
            for (const QByteArray &frame : fWritten) copy << QByteArray(frame.constData(), frame.size());
            return copy;
        }
        int Opens() const {
            std::lock_guard l(fMutex);
            return fOpens;
        }
        int Closes() const {
            std::lock_guard l(fMutex);
            return fCloses;
        }
        int Purges() const {
            std::lock_guard l(fMutex);
            return fPurges;
        }
        // Work mode changes as the channel saw them: "from>to", mode numbers.
        QList<QString> ModeChanges() const {
            std::lock_guard l(fMutex);
            QList<QString> copy;
            copy.reserve(fModeChanges.size());
            for (const QString &change : fModeChanges) copy << QString(change.constData(), change.size());
            return copy;
        }
        TzChannelSettings LastSettings() const {
            std::lock_guard l(fMutex);
            return fSettings;
        }

    private:
        friend class TzScriptedChannel;

        void push(TzChannelResult step) {
            std::lock_guard l(fMutex);
            fSteps.push_back(std::move(step));
            fCv.notify_all();
        }

        // The next step. With nothing scripted the worker waits, as it would for a device
        // that has not answered yet, so the test decides when each exchange ends; the wait
        // is bounded, and silence when it runs out.
        // A cancelled step ends as the real channels end it, with prPortError.
        template <typename Cancelled> TzChannelResult play(const QByteArray *written, Cancelled cancelled) {
            std::unique_lock l(fMutex);
            if (written) fWritten << *written;
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
            while (fSteps.empty() && !fReleased && std::chrono::steady_clock::now() < until) {
                if (cancelled()) return {{}, prPortError, 0};
                fCv.wait_for(l, std::chrono::milliseconds(CancelCheckMs));
            }
            if (fSteps.empty()) return {{}, prNoAnswer, 0};
            TzChannelResult step = std::move(fSteps.front());
            fSteps.pop_front();
            return step;
        }

        static constexpr int WaitMs = 5000;
        static constexpr int CancelCheckMs = 5;
        mutable std::mutex fMutex;
        std::condition_variable fCv;
        std::deque<TzChannelResult> fSteps;
        QList<QByteArray> fWritten;
        QList<QString> fModeChanges;
        TzChannelOpenResult fOpenResult;
        TzChannelSettings fSettings;
        int fOpens = 0;
        int fCloses = 0;
        int fPurges = 0;
        bool fReleased = false;
    };

    explicit TzScriptedChannel(std::shared_ptr<Script> script) : fScript(std::move(script)) {}

    // For TzFreePort: every channel it makes plays `script`.
    static TzChannelFactory Factory(std::shared_ptr<Script> script) {
        return [script](const TzChannelSettings &) { return std::make_unique<TzScriptedChannel>(script); };
    }

    TzChannelOpenResult Open(const TzChannelSettings &settings) override {
        std::lock_guard l(fScript->fMutex);
        ++fScript->fOpens;
        fScript->fSettings = settings;
        return fScript->fOpenResult;
    }
    bool Close() override {
        std::lock_guard l(fScript->fMutex);
        ++fScript->fCloses;
        return true;
    }
    void ModeChanged(TzWorkMode from, TzWorkMode to) override {
        std::lock_guard l(fScript->fMutex);
        fScript->fModeChanges << QStringLiteral("%1>%2").arg(int(from)).arg(int(to));
    }
    TzChannelResult Exchange(const QByteArray &frame, bool) override {
        return fScript->play(&frame, [this] { return Cancelled(); });
    }
    TzChannelResult Listen() override {
        return fScript->play(nullptr, [this] { return Cancelled(); });
    }
    void Purge() override {
        std::lock_guard l(fScript->fMutex);
        ++fScript->fPurges;
    }

private:
    std::shared_ptr<Script> fScript;
};
