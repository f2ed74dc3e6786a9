// The stored-secret cipher: round trips, the size limits, key loading failures, and
// interoperation with the openssl command line in both directions.
#include "rsacipher.h"

#include "testtmp.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A 2048-bit key gives blocks of 2048 / 8 = 256 bytes. PKCS#1 v1.5 padding takes at least 11 of
// them and the terminating zero one more, which leaves 256 - 12 = 244 bytes for text.
constexpr int kBlockSize = 256;

// Collects critical messages, so that a test can show that an operation wrote none.
QStringList *criticalMessages = nullptr;
// The handler that was active before the collector; messages are passed on to it and it is put
// back afterwards.
QtMessageHandler previousHandler = nullptr;

// Passes every message on, whatever its type, so normal logging and Qt Test's own message checks
// keep working while critical ones are also copied.
void collectCriticals(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtCriticalMsg && criticalMessages)
        criticalMessages->append(message);
    previousHandler(type, context, message);
}

// Collects for as long as it lives. Only one may exist at a time, because the list pointer and the
// previous handler are shared globals: a nested one would save collectCriticals as its own
// predecessor, which would then call itself without end.
class CriticalCollector
{
public:
    CriticalCollector()
    {
        // The list is set before the handler is installed, and the destructor goes the other way
        // round, so the handler does not meet a pointer to a list that is gone.
        criticalMessages = &messages;
        previousHandler = qInstallMessageHandler(collectCriticals);
    }
    ~CriticalCollector()
    {
        qInstallMessageHandler(previousHandler);
        criticalMessages = nullptr;
    }
    QStringList messages;
};

// A file that cannot be opened and an empty file both give an empty array, so callers notice a
// failure only through the checks that follow.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces existing content but creates no folders; the parent must already exist.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

}

// The tests treat the cipher as a black box in which an empty result means failure. Default
// objects use the built-in key pair, while others receive a public key path, a private key path
// and a Base64 pass phrase to provoke load errors. Expected log texts tell one failure from
// another, and the last two tests exchange blocks with openssl, so an error made alike in both
// directions cannot hide.
class RsaCipherTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void roundTrip_data();
    void roundTrip();
    void emptyTextEnciphersTheTerminatorAlone();
    void paddingIsRandom();
    void lengthLimits_data();
    void lengthLimits();
    void decipherRefusesShortAndForeignBlocks();

    void missingKeyResource();
    void unreadableKeyResource();
    void wrongPassphrase();
    void keyOfAnotherPair();

    void serverKey();
    void serverKeyRejectsGarbage();

    void openSslDecryptsOurBlock();
    void weDecryptOpenSslBlock();

private:
    bool runOpenSsl(const QStringList &arguments, QByteArray *output = nullptr);
    QString passphraseFile();

    QString m_tmp;
};

void RsaCipherTest::initTestCase()
{
    m_tmp = testTempRoot();
    // Stops the whole run early if the key file that openssl needs later is absent.
    QVERIFY(QFile::exists(QStringLiteral(PELTO_SECRET_PRIVATE_KEY_FILE)));
}

// Succeeds only if the program started, ended within 30 s and returned 0. Otherwise its error text
// goes to the log and output is left untouched.
bool RsaCipherTest::runOpenSsl(const QStringList &arguments, QByteArray *output)
{
    QProcess openssl;
    openssl.start(QStringLiteral(PELTO_OPENSSL_PROGRAM), arguments);
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        qWarning("openssl failed: %s", openssl.readAllStandardError().constData());
        return false;
    }
    if (output)
        *output = openssl.readAllStandardOutput();
    return true;
}

// The pass phrase file holds the Base64 form; openssl wants the phrase itself.
QString RsaCipherTest::passphraseFile()
{
    // The trim removes the line end that a text file usually carries, so that only the Base64 text
    // is decoded.
    const QByteArray phrase = QByteArray::fromBase64(readFile(QStringLiteral(PELTO_SECRET_PASSPHRASE_PATH)).trimmed());
    // With a file: source openssl takes the first line as the phrase, so a line break inside it
    // would cut it short. The empty path returned tells the caller to skip.
    if (phrase.contains('\n') || phrase.contains('\0'))
        return QString();
    const QString path = m_tmp + QStringLiteral("/passphrase");
    if (!writeFile(path, phrase))
        return QString();
    // The file holds the phrase in clear, so only the owner may read it.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return path;
}

void RsaCipherTest::roundTrip_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::newRow("one letter") << QByteArray("a");
    QTest::newRow("password") << QByteArray("correct horse battery staple");
    // Here bytes and characters differ: ten characters become 14 bytes, two each for ä and ö and
    // three for the euro sign.
    QTest::newRow("utf-8 text") << QString::fromUtf8("pässwörd €").toUtf8();
    // 256 - 12 = 244 bytes, the largest text that fits together with its terminator.
    QTest::newRow("largest") << QByteArray(kBlockSize - 12, 'x');
}

void RsaCipherTest::roundTrip()
{
    QFETCH(QByteArray, plain);
    RsaCipher cipher;
    const QByteArray block = cipher.encrypt(plain);
    QCOMPARE(block.size(), kBlockSize);
    // 256 bytes are 85 groups of three and one byte over. That makes 86 Base64 groups of four
    // characters, 344 in all, and the single byte left over gives the two padding signs.
    QCOMPARE(block.toBase64().size(), 344);
    QVERIFY(block.toBase64().endsWith("=="));
    QCOMPARE(cipher.decrypt(block), plain);
    // A fresh object loads the keys again and reads the same text.
    RsaCipher other;
    QCOMPARE(other.decrypt(block), plain);
}

// An empty text still yields a full block, so it differs from a failed encryption, which yields
// nothing. After decryption the two look alike, hence the check on the block size. The second
// input passes its length of 7 explicitly, since QByteArray would otherwise stop at the zero byte
// itself.
void RsaCipherTest::emptyTextEnciphersTheTerminatorAlone()
{
    RsaCipher cipher;
    const QByteArray block = cipher.encrypt(QByteArray());
    QCOMPARE(block.size(), kBlockSize);
    QVERIFY(cipher.decrypt(block).isEmpty());
    // The input ends at its first zero byte.
    QCOMPARE(cipher.decrypt(cipher.encrypt(QByteArray("abc\0def", 7))), QByteArray("abc"));
}

// The padding holds random bytes, so equal texts give different blocks. Code must therefore
// compare decrypted texts and not stored blocks.
void RsaCipherTest::paddingIsRandom()
{
    RsaCipher cipher;
    const QByteArray first = cipher.encrypt("same text");
    const QByteArray second = cipher.encrypt("same text");
    QVERIFY(first != second);
    QCOMPARE(cipher.decrypt(first), QByteArray("same text"));
    QCOMPARE(cipher.decrypt(second), QByteArray("same text"));
}

// The terminator counts towards the limit: 244 + 1 = 245 = 256 - 11 just fits, while 245 + 1 = 246
// does not. Lengths from 245 to 255 fail without a critical message; from 256 on the cipher
// reports the text as too long.
void RsaCipherTest::lengthLimits_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("enciphers");
    QTest::addColumn<bool>("tooLongMessage");
    QTest::newRow("244: fits with its terminator") << 244 << true << false;
    QTest::newRow("245: beyond the padding") << 245 << false << false;
    QTest::newRow("255: beyond the padding") << 255 << false << false;
    QTest::newRow("256: longer than the block") << 256 << false << true;
    QTest::newRow("400: longer than the block") << 400 << false << true;
}

void RsaCipherTest::lengthLimits()
{
    QFETCH(int, length);
    QFETCH(bool, enciphers);
    QFETCH(bool, tooLongMessage);
    RsaCipher cipher;
    // Loads the key before collecting starts, so that anything logged by the load stays out of the
    // list.
    QVERIFY(cipher.loadPublicKey());
    CriticalCollector collector;
    const QByteArray block = cipher.encrypt(QByteArray(length, 'p'));
    QCOMPARE(block.isEmpty(), !enciphers);
    // Compares the whole list, so the rows without a message also prove that nothing critical was
    // logged.
    QCOMPARE(collector.messages, tooLongMessage ? QStringList{QStringLiteral("Message too long")} : QStringList());
    if (enciphers)
        QCOMPARE(cipher.decrypt(block), QByteArray(length, 'p'));
}

void RsaCipherTest::decipherRefusesShortAndForeignBlocks()
{
    RsaCipher cipher;
    const QByteArray block = cipher.encrypt("secret");
    // One byte short of a block, 255, must be refused as a whole.
    QVERIFY(cipher.decrypt(block.left(kBlockSize - 1)).isEmpty());
    QVERIFY(cipher.decrypt(QByteArray()).isEmpty());
    QByteArray damaged = block;
    // An exclusive or with a nonzero value is sure to change the byte, whatever the random padding
    // made of it.
    damaged[10] = char(damaged[10] ^ 0x5a);
    QVERIFY(cipher.decrypt(damaged).isEmpty());
    // Only the first block counts; what follows it is ignored.
    QCOMPARE(cipher.decrypt(block + QByteArray("trailing")), QByteArray("secret"));
}

void RsaCipherTest::missingKeyResource()
{
    const QString missing = m_tmp + QStringLiteral("/no-such.key");
    RsaCipher cipher(missing, missing, QByteArray());
    // Qt Test fails the case if an announced message does not appear. Two are due here, one from
    // the load and one from the encryption that needed the key; the direct load at the end
    // announces only the first.
    QTest::ignoreMessage(QtCriticalMsg, "Can not find RSA public key resource");
    QTest::ignoreMessage(QtCriticalMsg, "Unable to load RSA public key");
    QVERIFY(cipher.encrypt("x").isEmpty());
    QTest::ignoreMessage(QtCriticalMsg, "Can not find RSA private key resource");
    QTest::ignoreMessage(QtCriticalMsg, "Unable to load RSA private key");
    // The input has the full block size, so its length gives no reason to refuse it and the
    // missing key is what counts.
    QVERIFY(cipher.decrypt(QByteArray(kBlockSize, 'x')).isEmpty());
    // A failed load leaves the slot empty, so the next call tries again.
    QTest::ignoreMessage(QtCriticalMsg, "Can not find RSA public key resource");
    QVERIFY(!cipher.loadPublicKey());
}

void RsaCipherTest::unreadableKeyResource()
{
    // A folder exists but cannot be opened as a key file (the tests may run as root, for
    // whom file modes do not forbid reading).
    const QString folder = m_tmp + QStringLiteral("/key-folder");
    QVERIFY(QDir().mkpath(folder));
    RsaCipher cipher(folder, folder, QByteArray());
    QTest::ignoreMessage(QtCriticalMsg, "Can not open RSA private key resource");
    QVERIFY(!cipher.loadPrivateKey());
    QTest::ignoreMessage(QtCriticalMsg, "Can not open RSA public key resource");
    QVERIFY(!cipher.loadPublicKey());

    const QString garbage = m_tmp + QStringLiteral("/garbage.key");
    // The frame lines look right but the body does not decode, so the file opens and the failure
    // falls to the parser.
    QVERIFY(writeFile(garbage, "-----BEGIN PUBLIC KEY-----\nnot base64 at all\n-----END PUBLIC KEY-----\n"));
    RsaCipher parsing(garbage, garbage, QByteArray());
    QTest::ignoreMessage(QtCriticalMsg, "Can not parse RSA public key PEM");
    QVERIFY(!parsing.loadPublicKey());
}

void RsaCipherTest::wrongPassphrase()
{
    RsaCipher good;
    const QByteArray block = good.encrypt("secret");
    // The key pair is the built-in one and only the phrase differs. It is encoded because the
    // constructor takes the Base64 form.
    RsaCipher wrong(QStringLiteral(":/sec/public.key"), QStringLiteral(":/sec/private.key"),
                    QByteArray("not the phrase").toBase64());
    QTest::ignoreMessage(QtCriticalMsg, "Can not parse RSA private key PEM");
    QTest::ignoreMessage(QtCriticalMsg, "Unable to load RSA private key");
    QVERIFY(wrong.decrypt(block).isEmpty());
}

void RsaCipherTest::keyOfAnotherPair()
{
    const QString otherKey = m_tmp + QStringLiteral("/other-private.pem");
    // The key is written without encryption, which is why the cipher below gets no phrase. Its
    // 2048 bits match the built-in key, so the block size cannot be the reason for the refusal.
    QVERIFY(runOpenSsl({QStringLiteral("genrsa"), QStringLiteral("-traditional"), QStringLiteral("-out"), otherKey,
                        QStringLiteral("2048")}));
    RsaCipher ours;
    const QByteArray block = ours.encrypt("secret");
    RsaCipher other(QStringLiteral(":/sec/public.key"), otherKey, QByteArray());
    // Shows that the foreign key itself loads, so the empty result after it comes from the
    // mismatch and not from a load error.
    QVERIFY(other.loadPrivateKey());
    QVERIFY(other.decrypt(block).isEmpty());
}

void RsaCipherTest::serverKey()
{
    RsaCipher cipher;
    // Before a server key is set there is nothing to encrypt with, and the result is empty.
    QVERIFY(cipher.encryptForServer("id").isEmpty());
    // The deployment's own public key stands in for the service's: its private half reads it.
    QVERIFY(cipher.setServerKey(readFile(QStringLiteral(PELTO_SECRET_PUBLIC_KEY_FILE)) + QByteArray(1, '\0') + "junk"));
    const QByteArray block = cipher.encryptForServer("client@tag");
    QCOMPARE(block.size(), kBlockSize);
    QCOMPARE(cipher.decrypt(block), QByteArray("client@tag"));
}

void RsaCipherTest::serverKeyRejectsGarbage()
{
    RsaCipher cipher;
    // A good key is set first; without it the final check would pass even if a failed replacement
    // kept the old key.
    QVERIFY(cipher.setServerKey(readFile(QStringLiteral(PELTO_SECRET_PUBLIC_KEY_FILE))));
    QTest::ignoreMessage(QtCriticalMsg, "Can not parse RSA server key PEM");
    QVERIFY(!cipher.setServerKey("this is no key"));
    // The slot was emptied by the failed replacement.
    QVERIFY(cipher.encryptForServer("client@tag").isEmpty());
}

void RsaCipherTest::openSslDecryptsOurBlock()
{
    const QString phrase = passphraseFile();
    if (phrase.isEmpty())
        QSKIP("the pass phrase holds a byte that openssl cannot read from a file");
    RsaCipher cipher;
    const QString blockFile = m_tmp + QStringLiteral("/ours.bin");
    // The text has 14 bytes and openssl must give back 15, because the cipher encrypts the
    // terminating zero as well. The expected value takes that byte from the end of the string
    // literal by naming the length 15.
    QVERIFY(writeFile(blockFile, cipher.encrypt("Latin text 123")));
    QByteArray plain;
    QVERIFY(runOpenSsl({QStringLiteral("pkeyutl"), QStringLiteral("-decrypt"), QStringLiteral("-inkey"),
                                         QStringLiteral(PELTO_SECRET_PRIVATE_KEY_FILE), QStringLiteral("-passin"),
                                         QStringLiteral("file:") + phrase, QStringLiteral("-pkeyopt"),
                                         QStringLiteral("rsa_padding_mode:pkcs1"), QStringLiteral("-in"), blockFile},
                       &plain));
    // The text with the terminating zero byte that the 2048-bit block carries.
    QCOMPARE(plain, QByteArray("Latin text 123", 15));
}

void RsaCipherTest::weDecryptOpenSslBlock()
{
    const QString plainFile = m_tmp + QStringLiteral("/plain.txt");
    const QString blockFile = m_tmp + QStringLiteral("/theirs.bin");
    // This plain text has no zero byte at its end, so the test also shows that decryption does not
    // depend on a terminator.
    QVERIFY(writeFile(plainFile, "from the command line"));
    // With -pubin openssl reads the key given by -inkey as a public one, and the padding mode is
    // named so that both sides use the same.
    QVERIFY(runOpenSsl({QStringLiteral("pkeyutl"), QStringLiteral("-encrypt"), QStringLiteral("-pubin"),
                         QStringLiteral("-inkey"), QStringLiteral(PELTO_SECRET_PUBLIC_KEY_FILE), QStringLiteral("-pkeyopt"),
                         QStringLiteral("rsa_padding_mode:pkcs1"), QStringLiteral("-in"), plainFile,
                         QStringLiteral("-out"), blockFile}));
    const QByteArray block = readFile(blockFile);
    QCOMPARE(block.size(), kBlockSize);
    RsaCipher cipher;
    QCOMPARE(cipher.decrypt(block), QByteArray("from the command line"));
}

QTEST_GUILESS_MAIN(RsaCipherTest)
#include "rsacipher.moc"
