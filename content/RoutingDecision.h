#pragma once

#include <QUrl>

// What the routing of one web request decided.
struct RoutingDecision
{
    enum Action {
        Pass,       // let the request through untouched
        Redirect,   // redirect it to `target`
        Block,      // fail it: content can no longer be routed
    };

    Action action = Pass;
    QUrl target;
};
