#include <QtTest>
class SearchServiceTest : public QObject { Q_OBJECT };
QTEST_MAIN(SearchServiceTest)
#include "searchservice.moc"
