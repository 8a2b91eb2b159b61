"""A blocking websocket client. Its connections live on a thread of their own, so they answer pings at all times."""

import asyncio
import functools
import json
import threading

import websockets


@functools.cache
def _loop():
    loop = asyncio.new_event_loop()
    threading.Thread(target=loop.run_forever, daemon=True).start()
    return loop


class WebSocket:
    def __init__(self, url, headers, tls, patience):
        async def connect():
            return await websockets.connect(url, extra_headers=headers, ssl=tls, max_queue=None, ping_interval=None,
                                            open_timeout=patience, close_timeout=1)

        self._patience = patience
        self.connection = self._run(connect())

    def send(self, frame):
        """A dictionary goes as JSON, a text as it is, bytes as a binary frame and a list as fragments."""
        self._run(self.connection.send(json.dumps(frame) if isinstance(frame, dict) else frame))

    def receive(self):
        """The next frame; raises websockets.ConnectionClosed when there will be none."""
        return json.loads(self._run(self.connection.recv()))

    def wait_for(self, kind, matches=lambda frame: True):
        """The next matching frame of that type. Those before it are dropped."""
        async def search():
            while (frame := json.loads(await self.connection.recv()))["type"] != kind or not matches(frame):
                pass
            return frame

        return self._run(search())

    def round_trip(self):
        """Returns, with the frames that came meanwhile, once the server has handled all that was sent."""
        self.send({"type": "IsAlive"})
        return list(iter(self.receive, {"type": "IsAlive"}))

    def filter(self, keyword_ids):
        self.send({"type": "AcquisitionFilter", "data": keyword_ids})
        self.round_trip()

    def ping(self, payload):
        """Waits for the pong."""
        async def exchange():
            await (await self.connection.ping(payload))

        self._run(exchange())

    def wait_closed(self):
        self._run(self.connection.wait_closed())

    def close(self):
        """The status code of the server's close frame."""
        self._run(self.connection.close())
        return self.connection.close_code

    def _run(self, coroutine):
        return asyncio.run_coroutine_threadsafe(asyncio.wait_for(coroutine, self._patience), _loop()).result()
