// The CD Audio page's tests.
