"""Pages, widgets and recipients."""

import json

HOSTILE = "'); DROP TABLE Page; -- \"%_\\ é"


def names(server):
    return [page["name"] for page in server.get("page")["page"]]


def titles(server, route="widget"):
    return [widget["title"] for widget in server.get(route)["widget"]]


def widget(page, title, position=0):
    return {"idPage": page, "type": "gauge", "title": title, "position": position, "configuration": {"a.b": [1]}}


def test_pages_are_created_replaced_and_deleted(server):
    page = server.post("page", {"id": 50, "name": HOSTILE, "pageOrder": 3})
    assert page["id"] != 50
    assert server.get(f"page/{page['id']}") == {"id": page["id"], "name": HOSTILE, "pageOrder": 3}

    pages = [{"id": 9, "name": "first", "pageOrder": 1}, {"id": 4, "name": "second", "pageOrder": 2}]
    assert server.put("page", pages[::-1]) == {"page": pages}
    assert server.put("page/4", {"id": 4, "name": "zeroth"}) == {"id": 4, "name": "zeroth", "pageOrder": 0}
    assert names(server) == ["zeroth", "first"]

    server.post("widget", widget(4, "goes with its page"))
    server.post("widget", widget(9, "stays"))
    server.delete("page/4")
    assert (names(server), titles(server)) == (["first"], ["stays"])
    server.delete("page")
    assert (names(server), titles(server)) == ([], [])


def test_widgets_belong_to_the_page_that_they_name(server):
    server.put("page", [{"id": page, "name": f"page {page}"} for page in (3, 5, 7)])
    created = server.post("page/3/widget", widget(5, "b", position=2))
    assert created.items() >= widget(5, "b", position=2).items()
    server.post("widget", widget(3, "replaced"))
    server.put("page/3/widget", [widget(3, "c", position=3), widget(5, "a", position=1)])
    assert (titles(server, "page/5/widget"), titles(server)) == (["a", "b"], ["a", "b", "c"])

    route = f"widget/{created['id']}"
    server.put(route, {"id": created["id"], "title": HOSTILE})
    assert server.get(route) == {**created, "title": HOSTILE}
    assert server.put("widget/90", {"id": 90, **widget(7, "made by PUT", position=9)})["id"] == 90

    server.delete(route)
    server.delete("page/3/widget")
    assert titles(server) == ["a", "made by PUT"]
    server.delete("widget")
    assert titles(server) == []


def test_lists_the_widget_packages_of_the_site(server):
    folder = server.folder / "www" / "widgets"
    for name in ["gauge", "clock", "empty"]:
        (folder / name).mkdir(parents=True)
    (folder / "file.txt").touch()
    for name in ["gauge", "clock"]:
        (folder / name / "package.json").write_text(json.dumps({"type": name}))
    assert server.get("widget/package") == {"package": [{"type": "clock"}, {"type": "gauge"}]}

    (folder / "empty" / "package.json").write_text("{")
    assert server.get("widget/package") == {"package": [{"type": "clock"}, {"type": "gauge"}]}
    assert "[Warning] : The widget package empty is left out : Error parsing JSON" in server.console
    folder.rename(folder.with_name("gone"))
    assert server.failure("GET", "widget/package") == "www/widgets is not a valid directory."


def test_recipients_keep_the_fields_that_have_a_value(server):
    def field(name, value):
        return {"pluginType": "mail", "fieldName": name, "value": value}

    def values(route):
        return sorted(stored["value"] for stored in server.get(route)["field"])

    bob = server.post("recipient", {"firstName": "Bob", "lastName": HOSTILE, "fields": [field("a/b c", "1")]})
    ann = server.post("recipient", {"firstName": "Ann", "lastName": "Lee", "fields": [field("to", "2"), field("cc", "")]})
    assert ann["fields"] == [{"idRecipient": ann["id"], **field("to", "2")}]
    assert server.get("recipient") == {"recipient": [ann, bob]}
    assert values("recipient/field/a%2Fb%20c") == ["1"]

    ann = server.put(f"recipient/{ann['id']}", {**ann, "lastName": "Low", "fields": [field("cc", "3")]})
    assert server.get(f"recipient/{ann['id']}") == ann and ann["lastName"] == "Low"
    assert values("recipient/field") == ["1", "3"]

    server.delete(f"recipient/{bob['id']}")
    assert values("recipient/field") == ["3"]
    server.delete("recipient")
    assert (server.get("recipient"), values("recipient/field")) == ({"recipient": []}, [])


def test_a_request_that_fails_changes_nothing(server):
    server.put("page", [{"id": 1, "name": "home"}, {"id": 8, "name": "gone"}])
    server.put("page/1/widget", [{"id": 1, **widget(1, "kept")}, {"id": 2, **widget(8, "loses its page")}])
    server.put("page", [{"id": 1, "name": "home"}])  # which leaves the widgets alone
    ann = server.post("recipient", {"firstName": "Ann", "lastName": "Lee"})
    before = [server.get(route) for route in ["page", "widget", "recipient"]]

    for method, route, body, message in [
        ("GET", "page/1%20OR%201=1", None, "bad lexical cast"),
        ("GET", "page/999", None, "Cannot retrieve Page Id=999 in database"),
        ("POST", "page", "{", "Error parsing JSON"),
        ("POST", "page", "", "Error parsing JSON"),
        ("POST", "page", "7", ""),
        ("POST", "page", [], ""),
        ("POST", "page", {"pageOrder": "first"}, ""),
        ("PUT", "page", {}, "is not an array"),
        ("PUT", "page", [1, 2], ""),
        ("PUT", "page", [{"id": 5}, {"id": 5}], ""),
        ("PUT", "page/1", {"id": 2, "name": "x"}, "The page to replace must have a valid id"),
        ("PUT", "page/1/widget", {}, "is not an array"),
        ("PUT", "page/1/widget", [widget(1, "new"), {"id": 2, **widget(1, "id is taken")}], ""),
        ("PUT", "page/1/widget", [widget(1, "new"), widget(8, "x")], "The page 8 of the widget does not exist"),
        ("POST", "page", {}, "A page must have a name"),
        ("POST", "page", {"name": "", "pageOrder": 2}, "A page must have a name"),
        ("POST", "widget", widget(999, "x"), "The page 999 of the widget does not exist"),
        ("POST", "widget", {"type": "gauge"}, "The page 0 of the widget does not exist"),
        ("POST", "page/1/widget", widget(-5, "x"), "The page -5 of the widget does not exist"),
        ("POST", "widget", {"id": -1, **widget(1, "x")}, "A widget's id must be positive, not -1"),
        ("PUT", "widget/-1", {"id": -1, **widget(1, "x")}, "A widget's id must be positive, not -1"),
        ("PUT", "widget/90", {"id": 90, **widget(999, "x")}, "The page 999 of the widget does not exist"),
        ("PUT", "widget/90", {"id": 90, "title": "x"}, "The page 0 of the widget does not exist"),
        ("PUT", "widget/1", {"id": 1, "idPage": 999}, "The page 999 of the widget does not exist"),
        ("DELETE", "page/8", None, "No lines affected"),
        ("PUT", "widget/1", {"title": "x"}, "The widget from URL is different than request content one"),
        ("PUT", "widget/0", {"title": "x"}, "Need an id to update"),
        ("DELETE", "widget/4294967297", None, "bad lexical cast"),
        ("DELETE", "widget/9", None, "No lines affected"),
        ("POST", "recipient", ann, "The recipient Ann Lee already exists"),
        ("POST", "recipient", {"firstName": "Bob"}, "Cannot add recipient without first and last name"),
        ("PUT", "recipient/0", {"firstName": "A", "lastName": "B"}, "does not match request content recipient id"),
        ("DELETE", "recipient/99", None, "No lines affected"),
    ]:
        assert message in server.failure(method, route, body), (method, route, body)
    assert [server.get(route) for route in ["page", "widget", "recipient"]] == before


def test_a_text_with_a_null_character_is_stored_whole_or_refused(database_settings, installation):
    installation.settings.update(database_settings)
    server = installation.start()
    whole = "a\u0000b"
    page = server.post("page", {"name": "home"})["id"]
    for method, route, body, read in [
        ("POST", "page", {"name": whole}, lambda: names(server)),
        ("PUT", f"page/{page}", {"id": page, "name": whole}, lambda: names(server)),
        ("POST", "widget", widget(page, whole), lambda: titles(server)),
        ("POST", "recipient", {"firstName": whole, "lastName": "Lee", "fields": []},
         lambda: [recipient["firstName"] for recipient in server.get("recipient")["recipient"]]),
    ]:
        answer = server.rest(method, route, body)
        if answer["result"]:
            assert whole in read(), route
        else:
            assert "null character" in answer["message"], route
            assert not any("a" in text and "b" in text for text in read()), route
