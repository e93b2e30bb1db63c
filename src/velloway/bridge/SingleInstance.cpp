#include "bridge/SingleInstance.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <iostream>
#include <unistd.h>

namespace velloway {

namespace {

const QByteArray showRequest = "show\n";
const QByteArray showAnswer = "ok\n";
constexpr int answerWaitMilliseconds = 3000;

QString defaultSocketPath() {
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty()) {
        folder = QDir::temp().absoluteFilePath(QStringLiteral("velloway-%1").arg(getuid()));
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    return QDir(folder).absoluteFilePath(QStringLiteral("velloway.socket"));
}

} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), path_(socketPath.isEmpty() ? defaultSocketPath() : std::move(socketPath)) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { answer(socket); });
        }
    });
}

bool SingleInstance::askRunningToShow() const {
    QLocalSocket socket;
    socket.connectToServer(path_);
    if (!socket.waitForConnected(answerWaitMilliseconds)) {
        return false;
    }
    socket.write(showRequest);
    QByteArray reply;
    while (!reply.contains('\n') && socket.waitForReadyRead(answerWaitMilliseconds)) {
        reply += socket.readAll();
    }
    return reply == showAnswer;
}

bool SingleInstance::listen(std::function<void()> onShow) {
    onShow_ = std::move(onShow);
    if (server_.listen(path_)) {
        return true;
    }
    // A socket left by an instance that crashed: nobody answers on it, so take it over.
    if (server_.serverError() == QAbstractSocket::AddressInUseError && !askRunningToShow()) {
        QLocalServer::removeServer(path_);
        if (server_.listen(path_)) {
            return true;
        }
    }
    std::cerr << "Velloway: couldn't listen on " << path_.toStdString() << ": "
              << server_.errorString().toStdString()
              << "; launching the app again won't show its settings" << std::endl;
    return false;
}

void SingleInstance::answer(QLocalSocket* socket) {
    if (!socket->canReadLine()) {
        return;
    }
    if (socket->readLine() == showRequest) {
        socket->write(showAnswer);
        socket->flush();
        onShow_();
    }
}

} // namespace velloway
