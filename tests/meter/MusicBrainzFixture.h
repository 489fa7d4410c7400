/*
 * Answers artist requests over local HTTP from tables that a test fills beforehand. A lookup takes
 * two steps: a search turns a name into an id, and a second request turns that id into its url
 * relations, stored as finished JSON. The setters and the reply function share the tables under
 * one mutex. The server keeps the requests it received, and the two query methods decode them
 * afterwards so that a test can check what was asked and in which order.
 */
#pragma once

#include "LoopbackHttpServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QUrl>
#include <QUrlQuery>

// A loopback MusicBrainz for the artist lookups: an artist search that finds
// the names it was given (by their decoded "artist:" query) and the url
// relations of each id. Anything else is a 404 with an empty JSON object.
class MusicBrainzFixture {
public:
    struct Relation {
        QString type;
        QString resource;
    };

    // The handler captures this, so the fixture must stay at one address; its QMutex member
    // already rules out copying it.
    MusicBrainzFixture()
    {
        server.setHandler([this](const LoopbackHttpServer::Request &r) { return answer(r); });
    }

    // The relation reply is serialised here, once, and later sent as it is. Adding a name or an id
    // again replaces its earlier entry.
    void addArtist(const QString &name, const QString &id, const QList<Relation> &relations)
    {
        QMutexLocker lock(&m_mutex);
        m_ids.insert(name, id);
        QJsonArray rels;
        for (const Relation &rel : relations)
            rels.append(QJsonObject{{QStringLiteral("type"), rel.type},
                                    {QStringLiteral("url"),
                                     QJsonObject{{QStringLiteral("resource"), rel.resource}}}});
        m_relations.insert(id, QJsonDocument(QJsonObject{{QStringLiteral("id"), id},
                                                         {QStringLiteral("relations"), rels}})
                                   .toJson(QJsonDocument::Compact));
    }
    // A fixed body for the search of `name` (bad JSON, an empty list, …).
    void setSearchBody(const QString &name, const QByteArray &body)
    {
        QMutexLocker lock(&m_mutex);
        // This body wins over an artist added under the same name, because answer() looks here
        // first.
        m_searchBodies.insert(name, body);
    }

    // The decoded names searched for and the ids asked about, in order.
    QStringList searchedNames() const
    {
        QStringList out;
        for (const auto &r : server.requests()) {
            // The request target holds just a path and a query, so a dummy host is put in front to
            // let QUrl parse it.
            const QUrl url = QUrl::fromEncoded("http://h" + r.target);
            // mid(7) cuts off "artist:", so the query "artist:A" is listed as "A".
            if (url.path() == QLatin1String("/ws/2/artist/"))
                out << QUrlQuery(url).queryItemValue(QStringLiteral("query"), QUrl::FullyDecoded)
                           .mid(7);
        }
        return out;
    }
    QStringList relationIds() const
    {
        QStringList out;
        for (const auto &r : server.requests()) {
            const QUrl url = QUrl::fromEncoded("http://h" + r.target);
            // A search has the same path prefix with nothing after it and must be excluded. The
            // prefix is 13 characters long, so mid(13) leaves the id.
            if (url.path().startsWith(QLatin1String("/ws/2/artist/")) &&
                url.path() != QLatin1String("/ws/2/artist/"))
                out << url.path().mid(13);
        }
        return out;
    }

    LoopbackHttpServer server;

private:
    LoopbackHttpServer::Reply answer(const LoopbackHttpServer::Request &r)
    {
        // Held for the whole reply, so a setter cannot change the tables halfway through it.
        QMutexLocker lock(&m_mutex);
        const QUrl url = QUrl::fromEncoded("http://h" + r.target);
        const QUrlQuery query(url);
        const QByteArray json = "application/json";
        // The exact path is tested first and this branch returns in each case, so the prefix test
        // further down sees just paths with an id.
        if (url.path() == QLatin1String("/ws/2/artist/")) {
            const QString q = query.queryItemValue(QStringLiteral("query"), QUrl::FullyDecoded);
            const QString name = q.startsWith(QLatin1String("artist:")) ? q.mid(7) : QString();
            if (m_searchBodies.contains(name))
                return LoopbackHttpServer::text(200, m_searchBodies.value(name), json);
            // An unknown name still gets status 200, with an empty "artists" array: the search
            // worked and found nothing.
            QJsonArray artists;
            if (m_ids.contains(name))
                artists.append(QJsonObject{{QStringLiteral("id"), m_ids.value(name)},
                                           {QStringLiteral("name"), name}});
            return LoopbackHttpServer::text(
                200, QJsonDocument(QJsonObject{{QStringLiteral("artists"), artists}}).toJson(), json);
        }
        // The relations are given out only if the request asks for them with inc=url-rels; without
        // it, even a known id ends in the 404.
        if (url.path().startsWith(QLatin1String("/ws/2/artist/")) &&
            query.queryItemValue(QStringLiteral("inc")) == QLatin1String("url-rels")) {
            const QString id = url.path().mid(13);
            if (m_relations.contains(id))
                return LoopbackHttpServer::text(200, m_relations.value(id), json);
        }
        return LoopbackHttpServer::text(404, QByteArray(), json);
    }

    QMutex m_mutex;
    QMap<QString, QString> m_ids;
    QMap<QString, QByteArray> m_relations;
    QMap<QString, QByteArray> m_searchBodies;
};
