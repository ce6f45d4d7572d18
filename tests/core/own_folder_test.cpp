// Own folders: what is refused, and as what. A caller tells a folder that
// was refused as unsafe (Untrusted: a link, another's, writable by others)
// from one that is merely missing or not a folder (NotFound), so each kind
// is pinned here, for a folder opened by its path and for a sub-folder.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

#include "core/own_folder.h"

using namespace kestrin;

namespace {

// The place `name` in `root`, made as `what` says.
void Make(const QString& root, const QString& name, const QString& what) {
  const QString path = root + "/" + name;
  if (what == "folder" || what == "open to all") {
    QVERIFY(QDir(root).mkdir(name));
    if (what == "open to all") QVERIFY(::chmod(QFile::encodeName(path).constData(), 0777) == 0);
  } else if (what == "file") {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
  } else if (what == "link") {
    QVERIFY(QDir(root).mkdir("target"));
    QVERIFY(QFile::link(root + "/target", path));
  }
}

}  // namespace

class OwnFolderTest : public QObject {
  Q_OBJECT

 private slots:
  void RefusalsHaveTheirKind_data() {
    QTest::addColumn<QString>("what");  // in the folder's place
    QTest::addColumn<bool>("opens");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("says");
    QTest::newRow("a folder of ours") << "folder" << true << int(Error::Kind::None) << "";
    QTest::newRow("nothing") << "" << false << int(Error::Kind::NotFound) << "No such file";
    QTest::newRow("a file") << "file" << false << int(Error::Kind::NotFound) << "is not a folder";
    QTest::newRow("a link to a folder") << "link" << false << int(Error::Kind::Untrusted) << "symbolic link";
    QTest::newRow("writable by others") << "open to all" << false << int(Error::Kind::Untrusted) << "mode 0777";
  }
  void RefusalsHaveTheirKind() {
    QFETCH(QString, what);
    QFETCH(bool, opens);
    QFETCH(int, kind);
    QFETCH(QString, says);
    QTemporaryDir dir;
    Make(dir.path(), "it", what);
    const OwnFolder parent = OwnFolder::Open(dir.path().toStdString(), OwnFolder::Access::Shared, false);
    QVERIFY2(parent.ok(), parent.error().message.c_str());
    const OwnFolder byPath =
        OwnFolder::Open((dir.path() + "/it").toStdString(), OwnFolder::Access::Shared, false);
    const OwnFolder sub = parent.sub("it", OwnFolder::Access::Shared, false);
    for (const OwnFolder* f : {&byPath, &sub}) {
      QCOMPARE(f->ok(), opens);
      QCOMPARE(int(f->error().kind), kind);
      QVERIFY2(QString::fromStdString(f->error().message).contains(says), f->error().message.c_str());
      QCOMPARE(QString::fromStdString(f->path()), dir.path() + "/it");
    }
  }

  // Made when asked, private to the running user, and a sub-folder of a
  // folder that did not open says why its parent did not.
  void MadePrivateAndRefusalsCarryOn() {
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/a/b").toStdString();
    const OwnFolder made = OwnFolder::Open(path, OwnFolder::Access::Private, true);
    QVERIFY2(made.ok(), made.error().message.c_str());
    struct stat st {};
    QVERIFY(::stat(path.c_str(), &st) == 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0700));
    QCOMPARE(made.sub("..", OwnFolder::Access::Private, true).error().kind, Error::Kind::Untrusted);

    const OwnFolder missing = OwnFolder::Open(path + "/none", OwnFolder::Access::Shared, false);
    const OwnFolder below = missing.sub("c", OwnFolder::Access::Shared, true);
    QVERIFY(!below.ok());
    QCOMPARE(below.error().message, missing.error().message);
  }
};

QTEST_GUILESS_MAIN(OwnFolderTest)
#include "own_folder_test.moc"
