// Shapes shared by the router, the stream clients and their callers.

/** A model of a provider, as chains, pins and events name it. */
export interface RouteTarget {
  providerId: string;
  modelId: string;
}
