#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace velloway::test {

// A small HTTP/1.1 server on 127.0.0.1 for the updater's tests: each path answers with a
// status and a body, optionally in slow chunks, cut short or never; unknown paths answer 404.
class LocalWebServer : public QObject {
private:
    struct Answer {
        int status = 200;
        QByteArray body;
        int chunks = 1;            // the body in this many parts,
        int chunkMilliseconds = 0; // this far apart
        bool never = false;        // accept the request, answer nothing
        qsizetype cutAfter = -1;   // close the connection after this many bytes of the body
    };

public:
    LocalWebServer() {
        server_.listen(QHostAddress::LocalHost);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QUrl site() const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server_.serverPort()));
    }
    void answer(const QString& path, int status, const QByteArray& body) {
        answers_[path] = Answer{status, body, 1, 0, false};
    }
    void answerSlowly(const QString& path, const QByteArray& body, int chunks, int milliseconds) {
        answers_[path] = Answer{200, body, chunks, milliseconds, false};
    }
    void neverAnswer(const QString& path) { answers_[path] = Answer{200, {}, 1, 0, true}; }
    // Announces the whole body, sends `sent` bytes of it and closes the connection.
    void answerCutShort(const QString& path, const QByteArray& body, qsizetype sent) {
        answers_[path] = Answer{200, body, 1, 0, false, sent};
    }
    int requests(const QString& path) const { return requests_.value(path); }

private:
    void serve(QTcpSocket* socket) {
        buffers_[socket] += socket->readAll();
        const QByteArray& request = buffers_[socket];
        if (!request.contains("\r\n\r\n")) {
            return;
        }
        const QString path = QString::fromLatin1(request.split(' ').value(1));
        buffers_.remove(socket);
        ++requests_[path];
        const Answer found = answers_.value(path, Answer{404, "not found", 1, 0, false});
        if (found.never) {
            return;
        }
        socket->write(QStringLiteral("HTTP/1.1 %1 Answer\r\nContent-Length: %2\r\nContent-Type: "
                                     "application/octet-stream\r\nConnection: close\r\n\r\n")
                          .arg(found.status)
                          .arg(found.body.size())
                          .toLatin1());
        if (found.cutAfter >= 0) {
            socket->write(found.body.left(found.cutAfter));
            socket->disconnectFromHost();
            return;
        }
        sendChunk(socket, found, 0);
    }

    void sendChunk(QTcpSocket* socket, const Answer& answer, int index) {
        const qsizetype size = (answer.body.size() + answer.chunks - 1) / answer.chunks;
        socket->write(answer.body.mid(index * size, size));
        if (index + 1 < answer.chunks) {
            QTimer::singleShot(answer.chunkMilliseconds, socket, [this, socket, answer, index] {
                sendChunk(socket, answer, index + 1);
            });
        } else {
            socket->disconnectFromHost();
        }
    }

    QTcpServer server_;
    QMap<QString, Answer> answers_;
    QMap<QString, int> requests_;
    QMap<QTcpSocket*, QByteArray> buffers_;
};

} // namespace velloway::test
