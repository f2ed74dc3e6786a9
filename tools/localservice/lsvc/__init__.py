"""The local service: plays the online service on 127.0.0.1 for development and tests.

Modules by area: store (SQLite and content files), auth (passwords, Basic
authentication, login tokens), xmlreplies (the reply documents), paths (request
paths and names), faults (misbehaviour on request), recording (the request log),
streaming (bodies in and out), routes_* (the requests by area), admin (the test
interface) and service (the `Service` object that ties them together).
"""
