// Where the answers to requests taken from the broker go (control.h): the
// response to each request, and each setting's last value known. The
// publisher carries them to the broker; a test can stand in for it.
#pragma once

#include <QByteArray>
#include <QString>

namespace kestrin::mqtt {

class Responses {
 public:
  virtual ~Responses() = default;
  // A response (a JSON object's text), on PREFIX/READER/response.
  virtual void publishResponse(const QByteArray& payload) = 0;
  // A setting's last value known, retained on PREFIX/READER/state/KEY.
  virtual void setState(const QString& key, const QByteArray& value) = 0;
};

}  // namespace kestrin::mqtt
