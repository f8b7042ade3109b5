"""Who holds a bearer token. Replaces the plain token map of the state with one that
also knows when an access token runs out, and asks the identity-provider area to
vouch for signed tokens (JWTs) it has never seen."""
import time


class TokenBook(dict):
    """access token -> user id, as before; expired tokens are forgotten on sight."""

    def __init__(self, tokens):
        super().__init__(tokens)
        self.expiry = {}        # token -> Unix time at which it stops working
        self.verifiers = []     # callables token -> user id or None

    def issue(self, token, user_id, lifetime):
        self[token] = user_id
        self.expiry[token] = time.time() + lifetime

    def revoke(self, token):
        self.pop(token, None)
        self.expiry.pop(token, None)

    def get(self, token, default=None):
        ends = self.expiry.get(token)
        if ends is not None and time.time() >= ends:
            self.revoke(token)
            return default
        user_id = super().get(token)
        if user_id is not None:
            return user_id
        for verify in self.verifiers:
            user_id = verify(token)
            if user_id is not None:
                return user_id
        return default

    def __contains__(self, token):
        return self.get(token) is not None


def book(state):
    """The state's token book, installed on first use."""
    if not isinstance(state.tokens, TokenBook):
        state.tokens = TokenBook(state.tokens)
    return state.tokens
