// The skin file: found beside the program, applied per window, the flag
// telling the status dialog apart.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "app_folder.h"
#include "qt/skin_engine.h"

namespace {

// Writes a small style sheet as the skin file into a temporary folder, loads it with SkinEngine
// and looks at what Apply does to a window. The sheet has a general label colour and a second one
// for windows whose skinFlag property is 1, so the colour a label ends up with tells which rule
// took hold. Other tests cover a missing file, the default folder and a null window.
const QByteArray kSkin =
    "QLabel { color: rgb(1, 2, 3); }\n"
    "QWidget[skinFlag=\"1\"] QLabel { color: rgb(4, 5, 6); }\n";

// A short write counts as failure. The file is closed on return, so a SkinEngine made afterwards
// reads the whole content.
bool WriteFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Polishing makes Qt resolve the style sheet without showing the window, so the label's palette
// already holds the skin's colour. The flag is applied first because property selectors are
// matched at that point.
QColor TextColour(QWidget* window, int flag, const SkinEngine& skin) {
    auto* label = new QLabel(QStringLiteral("text"), window);
    skin.Apply(window, flag);
    window->ensurePolished();
    label->ensurePolished();
    return label->palette().color(QPalette::WindowText);
}

}  // namespace

class SkinTest : public QObject {
    Q_OBJECT

private slots:
    void missingFileIsNoSkin() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        SkinEngine skin(dir.path());
        QVERIFY(!skin.loaded());
        QVERIFY(skin.styleSheet().isEmpty());
        QWidget window;
        window.setStyleSheet(QStringLiteral("QWidget { margin: 1px; }"));
        skin.Apply(&window, 1);
        QCOMPARE(window.styleSheet(), QStringLiteral("QWidget { margin: 1px; }"));
        // Without a skin, Apply leaves the window wholly alone: neither its own style sheet nor
        // the flag property is touched.
        QVERIFY(!window.property(kSkinFlagProperty).isValid());
    }

    void skinFileReadFromTheFolder() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(WriteFile(dir.filePath("Vovuv.skf"), kSkin));
        SkinEngine skin(dir.path());
        QVERIFY(skin.loaded());
        QCOMPARE(skin.path(), dir.filePath("Vovuv.skf"));
        QCOMPARE(skin.styleSheet(), QString::fromUtf8(kSkin));
    }

    void defaultFolderIsTheApplicationFolder() {
        SkinEngine skin;
        QCOMPARE(skin.path(), QDir(QString::fromStdString(ApplicationFolder())).filePath("Vovuv.skf"));
    }

    void applyStylesTheWindowAfterItsFlag_data() {
        QTest::addColumn<int>("flag");
        QTest::addColumn<QColor>("colour");
        // With flag 0 only the general rule matches. With flag 1 both match, and the one with the
        // property selector wins because it is more specific.
        QTest::newRow("main window and controls, flag 0") << 0 << QColor(1, 2, 3);
        QTest::newRow("status dialog, flag 1") << 1 << QColor(4, 5, 6);
    }
    void applyStylesTheWindowAfterItsFlag() {
        QFETCH(int, flag);
        QFETCH(QColor, colour);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(WriteFile(dir.filePath("Vovuv.skf"), kSkin));
        SkinEngine skin(dir.path());
        QWidget window;
        QCOMPARE(TextColour(&window, flag, skin), colour);
        QCOMPARE(window.property(kSkinFlagProperty).toInt(), flag);
        QCOMPARE(window.styleSheet(), QString::fromUtf8(kSkin));
    }

    void applyToNothingIsHarmless() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(WriteFile(dir.filePath("Vovuv.skf"), kSkin));
        // The skin is loaded here, so Apply cannot return early merely for want of one; the null
        // window itself has to be handled.
        SkinEngine(dir.path()).Apply(nullptr, 0);
    }
};

QTEST_MAIN(SkinTest)
#include "skin_test.moc"
