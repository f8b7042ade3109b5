// The credential store over QtKeychain. On Linux that is the Secret Service; the
// library's clear-text fallback (a settings file) is switched off for every job.
#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <cstring>
#include <memory>

#include "platform/common.hpp"
#include "yalo_credential.h"

namespace {

// Entries are filed under one service name; the caller's name is the key.
const QString SERVICE = QStringLiteral("Yalo Classroom");
// The store may ask the user to unlock it; past this the operation counts as failed.
constexpr int STORE_TIMEOUT_MS = 120000;

// Runs a job to its end on the calling thread. False when it did not finish in time.
bool run(QKeychain::Job& job, const QString& key) {
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(key);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(STORE_TIMEOUT_MS);
    job.start();
    if (!finished) loop.exec();
    return finished;
}

// Whether the session bus offers a store the library can use: the Secret Service or a
// KDE wallet, running or startable on demand. Asked only after a job failed, to tell a
// desktop without any store from a store that refused.
bool store_on_desktop() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusConnectionInterface* bus_names = bus.interface();
    if (!bus_names) return false;
    const QStringList services = {QStringLiteral("org.freedesktop.secrets"), QStringLiteral("org.kde.kwalletd6"),
                                  QStringLiteral("org.kde.kwalletd5")};
    const QDBusReply<QStringList> startable = bus_names->activatableServiceNames();
    for (const QString& service : services) {
        const QDBusReply<bool> running = bus_names->isServiceRegistered(service);
        if (running.isValid() && running.value()) return true;
        if (startable.isValid() && startable.value().contains(service)) return true;
    }
    return false;
}

// The code of a failed job: no store at all, or any other failure.
int32_t failure_code(const QKeychain::Job* job) {
    if (job && job->error() == QKeychain::NoBackendAvailable) return YALO_CREDENTIAL_NO_STORE;
    return store_on_desktop() ? -1 : YALO_CREDENTIAL_NO_STORE;
}

// The blob of an entry: 1 found, 0 missing, else the failure code.
int32_t read_entry(const QString& key, QByteArray& data) {
    QKeychain::ReadPasswordJob job(SERVICE);
    if (!run(job, key)) return failure_code(nullptr);
    if (job.error() == QKeychain::EntryNotFound) return 0;
    if (job.error() != QKeychain::NoError) return failure_code(&job);
    data = job.binaryData();
    return 1;
}

// The library keeps objects of its own on the thread of its first job and has their
// answers delivered there; jobs on other threads then wait for answers that never come,
// or that thread later runs calls into jobs long gone. So every job runs on one thread
// of its own, which lives as long as the process.
QObject* store_context() {
    static QObject* context = [] {
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("credential store"));
        thread->start();
        auto* object = new QObject;
        object->moveToThread(thread);
        return object;
    }();
    return context;
}

int32_t operate(int32_t operation, const QString& key, uint8_t* buffer, int32_t length);

}  // namespace

extern "C" int32_t yalo_credential(int32_t operation, const char* name, uint8_t* buffer, int32_t length) {
    if (!name || operation < 0 || operation > 2) return -1;
    std::string_view text(name);
    if (text.empty() || !yalo_native::valid_utf8(text)) return -1;
    // The jobs talk to the store through the application's D-Bus connection.
    if (!QCoreApplication::instance()) return -1;
    const QString key = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    if (key.isEmpty()) return -1;
    QObject* context = store_context();
    if (QThread::currentThread() == context->thread()) return operate(operation, key, buffer, length);
    int32_t result = -1;
    QMetaObject::invokeMethod(
        context, [&] { result = operate(operation, key, buffer, length); }, Qt::BlockingQueuedConnection);
    return result;
}

namespace {

int32_t operate(int32_t operation, const QString& key, uint8_t* buffer, int32_t length) {
    if (operation == 0) {
        QByteArray data;
        int32_t found = read_entry(key, data);
        if (found < 0) return found;
        if (found == 0) return YALO_CREDENTIAL_NOT_FOUND;
        if (length < 0 || data.size() > length || (data.size() > 0 && !buffer)) return -1;
        if (data.size() > 0) std::memcpy(buffer, data.constData(), static_cast<std::size_t>(data.size()));
        return static_cast<int32_t>(data.size());
    }
    if (operation == 1) {
        if (length < 0 || (length > 0 && !buffer)) return -1;
        QKeychain::WritePasswordJob job(SERVICE);
        job.setBinaryData(QByteArray(reinterpret_cast<const char*>(buffer), length));
        if (!run(job, key)) return failure_code(nullptr);
        if (job.error() != QKeychain::NoError) return failure_code(&job);
        return 0;
    }
    // The store deletes a missing entry without complaint; tell that case apart first.
    QByteArray existing;
    int32_t found = read_entry(key, existing);
    if (found < 0) return found;
    if (found == 0) return YALO_CREDENTIAL_NOT_FOUND;
    QKeychain::DeletePasswordJob job(SERVICE);
    if (!run(job, key)) return failure_code(nullptr);
    if (job.error() == QKeychain::EntryNotFound) return YALO_CREDENTIAL_NOT_FOUND;
    return job.error() == QKeychain::NoError ? 0 : failure_code(&job);
}

}  // namespace
